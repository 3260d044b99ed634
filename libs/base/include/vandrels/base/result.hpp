#pragma once
// Result conventions shared by every library: functions return std::expected<T, E>, where E is
// the component's own error type. TRY unwraps a result or returns its error early, so the happy
// path reads straight down.

#include <expected>
#include <string>
#include <utility>

namespace vandrels::base {

template <class T, class E>
using Result = std::expected<T, E>;

// The error of the base library's system helpers (files, processes): the failing step with its
// operand, and the errno value when the system reported one (0 otherwise).
struct IoError {
  std::string message;  // e.g. "open notes.txt: No such file or directory"
  int code = 0;

  static IoError from_errno(std::string context, int err);
  static IoError plain(std::string message) { return IoError{std::move(message), 0}; }
  const std::string& text() const { return message; }
};

}  // namespace vandrels::base

// TRY(expr): evaluates a std::expected; on error returns std::unexpected(error) from the
// enclosing function (whose error type must be constructible from it), else yields the value.
#define VANDRELS_TRY(expr)                                             \
  ({                                                                   \
    auto&& vandrels_try_result_ = (expr);                              \
    if (!vandrels_try_result_.has_value())                             \
      return std::unexpected(std::move(vandrels_try_result_).error()); \
    std::move(vandrels_try_result_).value();                           \
  })

// TRYV(expr): the same for results without a value (std::expected<void, E>).
#define VANDRELS_TRYV(expr)                                            \
  do {                                                                 \
    auto&& vandrels_try_result_ = (expr);                              \
    if (!vandrels_try_result_.has_value())                             \
      return std::unexpected(std::move(vandrels_try_result_).error()); \
  } while (0)

#ifndef TRY
#define TRY(expr) VANDRELS_TRY(expr)
#endif
#ifndef TRYV
#define TRYV(expr) VANDRELS_TRYV(expr)
#endif
