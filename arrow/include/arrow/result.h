/*
 * Carries either a computed value or the error that prevented it, so that one return type serves
 * both. The value sits in an optional whose presence decides ok(), and the constructors pair an
 * absent value with a non-OK status. Callers test ok() first, then take the value by reference
 * from an lvalue or by move from an rvalue.
 */
#pragma once

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "arrow/status.h"

namespace arrow {

// A value or the Status that explains why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result() : status_(Status::UnknownError("Uninitialized Result<T>")) {}
  Result(const Status& status) : status_(status) {  // NOLINT implicit
    // An OK status brings no value, so it is replaced by an error; otherwise ok() would be false
    // while status() reported success.
    if (status_.ok()) status_ = Status::UnknownError("Constructed a Result with an OK Status");
  }
  Result(Status&& status) : status_(std::move(status)) {  // NOLINT implicit
    if (status_.ok()) status_ = Status::UnknownError("Constructed a Result with an OK Status");
  }
  Result(const T& value) : value_(value) {}  // NOLINT implicit
  Result(T&& value) : value_(std::move(value)) {}  // NOLINT implicit
  // Lets a function return something merely convertible to T, such as a string literal for
  // Result<std::string>. The exclusions leave T, Status and Result<T> to their own constructors.
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                                    !std::is_same_v<std::decay_t<U>, T> &&
                                                    !std::is_same_v<std::decay_t<U>, Status> &&
                                                    !std::is_same_v<std::decay_t<U>, Result<T>>>>
  Result(U&& value) : value_(T(std::forward<U>(value))) {}  // NOLINT implicit
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, T> && !std::is_same_v<U, T>>>
  Result(Result<U>&& other) {  // NOLINT implicit
    if (other.ok()) {
      value_.emplace(std::move(other).ValueUnsafe());
    } else {
      status_ = other.status();
    }
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const& { return status_; }
  Status status() && { return status_; }

  const T& ValueOrDie() const& {
    if (!ok()) Die();
    return *value_;
  }
  T& ValueOrDie() & {
    if (!ok()) Die();
    return *value_;
  }
  T ValueOrDie() && {
    if (!ok()) Die();
    return std::move(*value_);
  }
  // Nothing is checked here: without a value the dereference is undefined behaviour, so ok() must
  // be tested first.
  const T& ValueUnsafe() const& { return *value_; }
  T& ValueUnsafe() & { return *value_; }
  T ValueUnsafe() && { return std::move(*value_); }
  // The optional stays engaged after the move, so ok() remains true although the value is now
  // moved-from.
  T MoveValueUnsafe() { return std::move(*value_); }

  template <typename U>
  T ValueOr(U&& alternative) && {
    return ok() ? std::move(*value_) : T(std::forward<U>(alternative));
  }

  template <typename U>
  Status Value(U* out) && {
    if (!ok()) return status_;
    *out = std::move(*value_);
    return Status::OK();
  }

  const T& operator*() const& { return ValueOrDie(); }
  T& operator*() & { return ValueOrDie(); }
  T operator*() && { return std::move(*this).ValueOrDie(); }
  const T* operator->() const { return &ValueOrDie(); }
  T* operator->() { return &ValueOrDie(); }

  bool Equals(const Result& other) const {
    if (ok() && other.ok()) return *value_ == *other.value_;
    return !ok() && !other.ok() && status_.Equals(other.status_);
  }

 private:
  // Does not rely on assert, so the process also ends in builds with NDEBUG.
  [[noreturn]] void Die() const {
    std::fprintf(stderr, "ValueOrDie called on an error: %s\n", status_.ToString().c_str());
    std::abort();
  }

  Status status_;
  std::optional<T> value_;
};

}  // namespace arrow
