// A preload library for the test command: marks each thread a test process
// starts with a line "[ THREAD   ]" on its standard output, between
// GoogleTest's "[ RUN      ]" lines, so that the run's log tells which tests
// start threads (those are the tests the ThreadSanitizer stage builds and
// runs). Built and loaded by scripts/test.sh only; the engine never sees it.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
  using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const create_fn next = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
  static const char mark[] = "\n[ THREAD   ]\n";
  // One write: GoogleTest flushes its "[ RUN      ]" line before the test body runs.
  (void)!write(1, mark, sizeof mark - 1);
  return next(thread, attr, body, arg);
}
