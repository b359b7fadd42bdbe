#include "parallel/thread.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "parallel/parallel.h"

namespace miraloten::parallel {

size_t stack_size_from_text(std::optional<std::string_view> text) {
  if (!text) return DEFAULT_THREAD_STACK_SIZE;
  auto count = parse_count(*text);
  if (!count || *count > SIZE_MAX) return DEFAULT_THREAD_STACK_SIZE;
  return size_t(*count);
}

size_t thread_stack_size() {
  static const size_t size = [] {
    const char* v = std::getenv("MIRALOTEN_THREAD_STACK_SIZE");
    return stack_size_from_text(v ? std::optional<std::string_view>(v) : std::nullopt);
  }();
  return size;
}

namespace {

// Written once by each thread as it starts (see thread_entry).
thread_local volatile unsigned char thread_started = 0;

void* thread_entry(void* arg) {
  // The C library allocates a loaded library's thread-local storage at its
  // first use in each thread and ends the process when it cannot. Both blocks
  // a thread uses are taken now, while memory is there, not at the first
  // exception thrown (std::bad_alloc among them): this library's own and the
  // C++ runtime's, which holds the exception state.
  // (std::uncaught_exceptions is declared pure: its result is kept, or the
  // call would be left out.)
  thread_started = static_cast<unsigned char>(std::uncaught_exceptions() == 0);
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  return nullptr;
}

size_t round_up_to_pages(size_t size) {
  long page = sysconf(_SC_PAGESIZE);
  size_t p = page > 0 ? size_t(page) : 4096;
  if (size > SIZE_MAX - (p - 1)) return SIZE_MAX / p * p;
  return (size + p - 1) / p * p;
}

// Sets the stack size on `attr`; a refused size is rounded up to whole pages,
// and one still refused is raised to the library's minimum.
int set_stack_size(pthread_attr_t* attr, size_t size) {
  if (size < MIN_THREAD_STACK_SIZE) size = MIN_THREAD_STACK_SIZE;
  int rc = pthread_attr_setstacksize(attr, size);
  if (rc == EINVAL) {
    size = round_up_to_pages(size);
    rc = pthread_attr_setstacksize(attr, size);
  }
#ifdef PTHREAD_STACK_MIN
  if (rc == EINVAL && size < size_t(PTHREAD_STACK_MIN)) {
    rc = pthread_attr_setstacksize(attr, round_up_to_pages(size_t(PTHREAD_STACK_MIN)));
  }
#endif
  return rc;
}

SpawnFailure spawn_error(int rc) { return SpawnFailure{rc, std::string("failed to spawn thread: ") + std::strerror(rc)}; }

}  // namespace

void fail_spawn(const SpawnFailure& failure) {
  if (failure.code == EAGAIN || failure.code == ENOMEM) throw std::bad_alloc();
  internal_failure(failure.message);
}

NativeThread& NativeThread::operator=(NativeThread&& o) noexcept {
  if (this != &o) {
    join();
    handle_ = o.handle_;
    body_ = o.body_;
    o.body_ = nullptr;
  }
  return *this;
}

Result<NativeThread, SpawnFailure> NativeThread::spawn(std::function<void()> body) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return err(spawn_error(rc));
  rc = set_stack_size(&attr, thread_stack_size());
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return err(spawn_error(rc));
  }
  auto* owned = new std::function<void()>(std::move(body));
  NativeThread t;
  rc = pthread_create(&t.handle_, &attr, thread_entry, owned);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete owned;
    return err(spawn_error(rc));
  }
  t.body_ = owned;
  return t;
}

void NativeThread::join() {
  if (!body_) return;
  pthread_join(handle_, nullptr);
  delete body_;
  body_ = nullptr;
}

}  // namespace miraloten::parallel
