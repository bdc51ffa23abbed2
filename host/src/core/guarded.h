#pragma once
// A value behind its own mutex. A holder that throws leaves the lock poisoned,
// and every later use answers the poisoned-lock text instead of touching the
// possibly half-changed value.

#include <mutex>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace nomlark {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(value) under the lock. Answers the poisoned-lock error when an
  // earlier holder threw.
  template <class F>
  auto with(F&& f) -> Result<std::invoke_result_t<F, T&>> {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return Err{kPoisonedLock};
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(value_);
        return {};
      } else {
        return std::forward<F>(f)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // A copy of the value, or the poisoned-lock error.
  Result<T> copy() {
    return with([](T& v) { return v; });
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace nomlark
