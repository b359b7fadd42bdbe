/*
 * Carries bytes to a caller's vector or, through a buffer of limited size, to an output. Small
 * writes gather in the buffer, flush hands them on, and write_all loops until the output has taken
 * everything. The first failure is kept in `failure_`, and later stream writes and flushes return
 * it without touching the output. Moving a sink clears both of its pointers, so the destructor of
 * the emptied one writes nothing.
 */
#include "pdf/writer/sink.h"
#include "core/os_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace miraloten::pdf {

namespace {

PdfError os_error(int code) {
  return PdfError{PdfErrorKind::Io, core::os_error_text(code)};
}

}  // namespace

PdfOutput::Outcome FdOutput::write_some(const uint8_t* data, size_t len) {
  ssize_t n = ::write(fd_, data, len);
  if (n < 0) return Outcome{0, errno};
  return Outcome{size_t(n), 0};
}

PdfOutput::Outcome VectorOutput::write_some(const uint8_t* data, size_t len) {
  buffer_.insert(buffer_.end(), data, data + len);
  return Outcome{len, 0};
}

PdfSink::PdfSink(PdfSink&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)),
      output_(std::exchange(other.output_, nullptr)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      failure_(std::move(other.failure_)) {}

PdfSink& PdfSink::operator=(PdfSink&& other) noexcept {
  if (this != &other) {
    // The bytes still buffered for the old output would be lost once the buffer is replaced. There
    // is no way to report an error from here, so the result is dropped.
    if (output_ && !failure_) (void)flush();
    memory_ = std::exchange(other.memory_, nullptr);
    output_ = std::exchange(other.output_, nullptr);
    buffer_ = std::move(other.buffer_);
    capacity_ = other.capacity_;
    failure_ = std::move(other.failure_);
  }
  return *this;
}

PdfSink::~PdfSink() {
  if (output_ && !failure_) (void)flush();
}

PdfSink PdfSink::memory(std::vector<uint8_t>& buffer) {
  PdfSink sink;
  sink.memory_ = &buffer;
  return sink;
}

PdfSink PdfSink::stream(PdfOutput& output, size_t capacity) {
  PdfSink sink;
  sink.output_ = &output;
  // A capacity of 0 becomes 1, which sends every nonempty write straight to the output.
  sink.capacity_ = capacity ? capacity : 1;
  sink.buffer_.reserve(sink.capacity_);
  return sink;
}

PdfResult<> PdfSink::write_all(const uint8_t* data, size_t len) {
  while (len > 0) {
    PdfOutput::Outcome o = output_->write_some(data, len);
    if (o.error == EINTR) continue;
    if (o.error != 0) {
      failure_ = os_error(o.error);
      return err(*failure_);
    }
    // A count above `len` would make the subtraction below wrap around.
    if (o.written == 0 || o.written > len) {
      failure_ = PdfError{PdfErrorKind::Io, "failed to write whole buffer"};
      return err(*failure_);
    }
    data += o.written;
    len -= o.written;
  }
  return Unit{};
}

void PdfSink::discard(PdfError failure) {
  if (memory_) return;
  buffer_.clear();
  // An earlier failure stays the reported one.
  if (!failure_) failure_ = std::move(failure);
}

PdfResult<> PdfSink::flush() {
  if (memory_) return Unit{};
  if (failure_) return err(*failure_);
  if (buffer_.empty()) return Unit{};
  auto r = write_all(buffer_.data(), buffer_.size());
  // Cleared after a failure too, since part of the buffer may already be out.
  buffer_.clear();
  return r;
}

PdfResult<> PdfSink::write(std::span<const uint8_t> bytes) {
  if (memory_) {
    memory_->insert(memory_->end(), bytes.begin(), bytes.end());
    return Unit{};
  }
  if (failure_) return err(*failure_);
  // With capacity 10 and 8 bytes held, a write of 5 flushes the 8 and buffers the 5. A write of 10
  // or more always finds the buffer empty below, so it cannot overtake older bytes.
  if (buffer_.size() + bytes.size() > capacity_) {
    MQ_TRY(Unit flushed, flush());
    (void)flushed;
  }
  if (bytes.size() >= capacity_) return write_all(bytes.data(), bytes.size());
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return Unit{};
}

}  // namespace miraloten::pdf
