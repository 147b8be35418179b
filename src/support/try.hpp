#pragma once
// Early returns for Result. Each takes an expression of type Result<T, E>. On failure the enclosing function
// returns its error (a coroutine co_returns it), which converts to the function's own Result<U, E> or to E; on
// success the value is moved into the declared local:
//
//   PELKO_TRY(auto bytes, read_all(path));                 // in a plain function
//   PELKO_CO_TRY(auto reply, co_await fetch(url));         // in a coroutine
//   PELKO_TRY_STATUS(write_all(fd, data));                 // a Result<void>: nothing to keep
//   PELKO_CO_TRY_STATUS(co_await send(frame));
//
// The _CONTEXT forms wrap a failure in one more context text on the way up (Error::context), the text being any
// expression that gives a std::string and is evaluated only on failure:
//
//   PELKO_TRY_CONTEXT(auto fd, open_path(path, O_RDONLY), "open " + path);
//   PELKO_CO_TRY_STATUS_CONTEXT(co_await send(frame), "send heartbeat");
//
// The awaited value is held in a named local before it is tested, as GCC 12 wants (docs/architecture.md).
#include <utility>

#define PELKO_TRY_JOIN2(a, b) a##b
#define PELKO_TRY_JOIN(a, b) PELKO_TRY_JOIN2(a, b)
#define PELKO_TRY_LOCAL PELKO_TRY_JOIN(pelko_try_result_, __LINE__)

#define PELKO_TRY(declaration, expression)                         \
  auto PELKO_TRY_LOCAL = (expression);                             \
  if (!PELKO_TRY_LOCAL) return std::move(PELKO_TRY_LOCAL).error(); \
  declaration = std::move(PELKO_TRY_LOCAL).value()

#define PELKO_CO_TRY(declaration, expression)                         \
  auto PELKO_TRY_LOCAL = (expression);                                \
  if (!PELKO_TRY_LOCAL) co_return std::move(PELKO_TRY_LOCAL).error(); \
  declaration = std::move(PELKO_TRY_LOCAL).value()

#define PELKO_TRY_STATUS(expression)                                   \
  do {                                                                 \
    auto pelko_try_status = (expression);                              \
    if (!pelko_try_status) return std::move(pelko_try_status).error(); \
  } while (false)

#define PELKO_CO_TRY_STATUS(expression)                                   \
  do {                                                                    \
    auto pelko_try_status = (expression);                                 \
    if (!pelko_try_status) co_return std::move(pelko_try_status).error(); \
  } while (false)

#define PELKO_TRY_CONTEXT(declaration, expression, context_text)                         \
  auto PELKO_TRY_LOCAL = (expression);                                                   \
  if (!PELKO_TRY_LOCAL) return std::move(PELKO_TRY_LOCAL).error().context(context_text); \
  declaration = std::move(PELKO_TRY_LOCAL).value()

#define PELKO_CO_TRY_CONTEXT(declaration, expression, context_text)                         \
  auto PELKO_TRY_LOCAL = (expression);                                                      \
  if (!PELKO_TRY_LOCAL) co_return std::move(PELKO_TRY_LOCAL).error().context(context_text); \
  declaration = std::move(PELKO_TRY_LOCAL).value()

#define PELKO_TRY_STATUS_CONTEXT(expression, context_text)                                   \
  do {                                                                                       \
    auto pelko_try_status = (expression);                                                    \
    if (!pelko_try_status) return std::move(pelko_try_status).error().context(context_text); \
  } while (false)

#define PELKO_CO_TRY_STATUS_CONTEXT(expression, context_text)                                   \
  do {                                                                                          \
    auto pelko_try_status = (expression);                                                       \
    if (!pelko_try_status) co_return std::move(pelko_try_status).error().context(context_text); \
  } while (false)
