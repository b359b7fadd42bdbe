// The interpreter-lock rule: Python objects are touched only with the lock
// held. What runs without it is an engine function declared so
// (MIRALOTEN_RUNS_WITHOUT_LOCK, core/python_free.h), named as a template
// argument, given only values of types declared free of Python and giving
// back such a value or nothing. Engine code cannot see Python.h, and nothing
// in this folder can declare a function or a type free of Python (the
// compiler refuses it, core/python_free.h), so the work can neither reach Python, raise
// into it nor release a reference while the lock is out. Lambdas, function
// objects, std::function and structs holding Python objects are refused by
// the compiler.
#pragma once

#include <Python.h>

#include <functional>
#include <type_traits>
#include <utility>

#include "core/python_free.h"

namespace miraloten::python {

using core::PythonFree;

// A function declared by the engine to run without the lock.
template <auto Work>
concept EngineWork = std::is_pointer_v<decltype(Work)> &&
                     std::is_function_v<std::remove_pointer_t<decltype(Work)>> && core::runs_without_lock<Work> != nullptr;

template <class R>
concept FreeResult = std::is_void_v<R> || PythonFree<R>;

// Whether a row's operation may release the lock (the Gil column).
enum class Gil : uint8_t { Held, Released };

struct OpCall;
// The row's Gil column of the running call (an internal failure when the
// body releases the lock although its row says it keeps it).
void check_may_release(const OpCall& call);

// Runs Work(args...) with the interpreter lock released and takes it back
// before returning, or before a failure unwinding out of the work goes on, so
// that poisoning and the error report happen under the lock:
//   OpValue tree = without_gil<&engine::render_pages>(call, engine, html);
template <auto Work, class... Args>
  requires EngineWork<Work> && (PythonFree<Args> && ...) && std::is_invocable_v<decltype(Work), Args&&...> &&
           FreeResult<std::invoke_result_t<decltype(Work), Args&&...>>
std::invoke_result_t<decltype(Work), Args&&...> without_gil(const OpCall& call, Args&&... args) {
  check_may_release(call);
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  return std::invoke(Work, std::forward<Args>(args)...);
}

}  // namespace miraloten::python
