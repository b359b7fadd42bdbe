// Where the bytes of a PDF go: a caller's memory buffer, which never fails,
// or a buffered stream over an output the caller opened, whose first write
// error ends the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pdf/writer/error.h"

namespace miraloten::pdf {

// An output that takes bytes the way write(2) does: some or all of them,
// none, or an error number.
class PdfOutput {
 public:
  struct Outcome {
    size_t written = 0;
    int error = 0;  // errno value; 0 when `written` holds
  };
  virtual ~PdfOutput() = default;
  virtual Outcome write_some(const uint8_t* data, size_t len) = 0;
};

// A file descriptor the caller opened and keeps; never closed here.
class FdOutput final : public PdfOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  Outcome write_some(const uint8_t* data, size_t len) override;

 private:
  int fd_;
};

// Appends to a caller's buffer, which must outlive it; never fails.
class VectorOutput final : public PdfOutput {
 public:
  explicit VectorOutput(std::vector<uint8_t>& buffer) : buffer_(buffer) {}
  Outcome write_some(const uint8_t* data, size_t len) override;

 private:
  std::vector<uint8_t>& buffer_;
};

class PdfSink {
 public:
  // Appends to `buffer`, which must outlive the sink.
  static PdfSink memory(std::vector<uint8_t>& buffer);
  // Buffers writes to `output`, which must outlive the sink.
  static PdfSink stream(PdfOutput& output, size_t capacity = 64 * 1024);

  PdfSink(PdfSink&& other) noexcept;
  PdfSink& operator=(PdfSink&& other) noexcept;
  // A stream sink hands its buffered bytes to the output, unless it has
  // failed: bytes taken stay taken, and nothing follows a failure.
  ~PdfSink();

  // Takes every byte or fails. Each write to the output is a write-all
  // loop: a write interrupted by a signal is retried, an output that takes
  // zero bytes fails with "failed to write whole buffer", another error is
  // returned as the system reports it. After a failure the sink writes
  // nothing more and keeps failing.
  PdfResult<> write(std::span<const uint8_t> bytes);
  PdfResult<> write(std::string_view text) {
    return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // Hands buffered bytes to the output.
  PdfResult<> flush();
  // Ends the output with `failure`: a stream sink drops its buffered bytes
  // and writes nothing more (a memory sink keeps what it holds).
  void discard(PdfError failure);

  bool is_memory() const { return memory_ != nullptr; }

 private:
  PdfSink() = default;
  PdfResult<> write_all(const uint8_t* data, size_t len);

  std::vector<uint8_t>* memory_ = nullptr;
  PdfOutput* output_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t capacity_ = 0;
  std::optional<PdfError> failure_;
};

}  // namespace miraloten::pdf
