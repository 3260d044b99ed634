#pragma once
// Guarded<T>: shared state behind a mutex that is only reachable while the mutex is held.
//
// C++ mutexes do not poison, but a section that fails half-way can leave the value in a state
// nobody planned for. So when an exception escapes a locked section, the Guarded catches it,
// marks itself poisoned and answers Poisoned{"<name> poisoned"}; from then on every section is
// refused with that same error and the value is never touched again. Exceptions therefore
// never leave with(): the caller sees an ordinary error it can map to its own internal error.
//
// Sections must stay short and must not wait on another task while holding the lock; the lock
// is not recursive, so a section must not enter the same Guarded again.

#include <atomic>
#include <concepts>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace vandrels::base {

struct Poisoned {
  std::string message;  // "<name> poisoned"
  const std::string& text() const { return message; }
};

template <class T>
class Guarded {
 public:
  template <class... Args>
    requires std::constructible_from<T, Args...>
  explicit Guarded(std::string name, Args&&... args)
      : name_(std::move(name)), value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  const std::string& name() const { return name_; }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Runs fn(value) under the lock and answers its result, or Poisoned when the Guarded was
  // poisoned before or fn threw (which poisons it).
  template <class F>
  auto with(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, Poisoned> {
    return locked<T&>(value_, std::forward<F>(fn));
  }

  template <class F>
  auto with(F&& fn) const -> std::expected<std::invoke_result_t<F, const T&>, Poisoned> {
    return locked<const T&>(value_, std::forward<F>(fn));
  }

  // For release paths (destructors, best-effort updates) that must do nothing when poisoned:
  // runs fn only on a healthy value, never throws, and tells whether fn ran to its end.
  template <class F>
  bool try_with(F&& fn) noexcept {
    return with([&](T& value) { std::invoke(fn, value); }).has_value();
  }

  template <class F>
  bool peek(F&& fn) const noexcept {
    return with([&](const T& value) { std::invoke(fn, value); }).has_value();
  }

 private:
  template <class Ref, class V, class F>
  auto locked(V& value, F&& fn) const -> std::expected<std::invoke_result_t<F, Ref>, Poisoned> {
    using R = std::invoke_result_t<F, Ref>;
    // A reference would let the caller reach the value after the lock is gone.
    static_assert(!std::is_reference_v<R>, "a Guarded section must return by value");
    std::lock_guard lock(mutex_);
    if (poisoned()) return std::unexpected(poison_error());
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<F>(fn), static_cast<Ref>(value));
        return {};
      } else {
        return std::expected<R, Poisoned>(std::in_place,
                                          std::invoke(std::forward<F>(fn), static_cast<Ref>(value)));
      }
    } catch (...) {
      poisoned_.store(true, std::memory_order_release);
      return std::unexpected(poison_error());
    }
  }

  Poisoned poison_error() const { return Poisoned{name_ + " poisoned"}; }

  std::string name_;
  mutable std::mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace vandrels::base
