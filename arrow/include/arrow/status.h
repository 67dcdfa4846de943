/*
 * Reports success or failure as a return value instead of an exception, and supplies the macros
 * that pass a failure up the call chain. Success is a null state pointer, while a failure points
 * at an immutable code and message that its copies share. Named factories stream their arguments
 * into the message. The macros evaluate their expression once and, if it failed, return its status
 * from the enclosing function, whose return type must accept a Status.
 */
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace arrow {

enum class StatusCode : char {
  OK = 0,
  OutOfMemory = 1,
  KeyError = 2,
  TypeError = 3,
  Invalid = 4,
  IOError = 5,
  CapacityError = 6,
  IndexError = 7,
  Cancelled = 8,
  UnknownError = 9,
  NotImplemented = 10,
  SerializationError = 11,
};

// The outcome of an operation: OK, or a code with a message.
class Status {
 public:
  Status() noexcept = default;
  Status(StatusCode code, std::string message);

  static Status OK() { return Status(); }

  // Joins the arguments by streaming them in order, so "got ", 3, " rows" becomes "got 3 rows".
  // Each argument therefore needs an operator<<.
  template <typename... Args>
  static Status FromArgs(StatusCode code, Args&&... args) {
    std::ostringstream out;
    (out << ... << std::forward<Args>(args));
    return Status(code, out.str());
  }
  template <typename... Args>
  static Status OutOfMemory(Args&&... args) { return FromArgs(StatusCode::OutOfMemory, std::forward<Args>(args)...); }
  template <typename... Args>
  static Status KeyError(Args&&... args) { return FromArgs(StatusCode::KeyError, std::forward<Args>(args)...); }
  template <typename... Args>
  static Status TypeError(Args&&... args) { return FromArgs(StatusCode::TypeError, std::forward<Args>(args)...); }
  template <typename... Args>
  static Status Invalid(Args&&... args) { return FromArgs(StatusCode::Invalid, std::forward<Args>(args)...); }
  template <typename... Args>
  static Status IOError(Args&&... args) { return FromArgs(StatusCode::IOError, std::forward<Args>(args)...); }
  template <typename... Args>
  static Status CapacityError(Args&&... args) { return FromArgs(StatusCode::CapacityError, std::forward<Args>(args)...); }
  template <typename... Args>
  static Status IndexError(Args&&... args) { return FromArgs(StatusCode::IndexError, std::forward<Args>(args)...); }
  template <typename... Args>
  static Status Cancelled(Args&&... args) { return FromArgs(StatusCode::Cancelled, std::forward<Args>(args)...); }
  template <typename... Args>
  static Status UnknownError(Args&&... args) { return FromArgs(StatusCode::UnknownError, std::forward<Args>(args)...); }
  template <typename... Args>
  static Status NotImplemented(Args&&... args) { return FromArgs(StatusCode::NotImplemented, std::forward<Args>(args)...); }
  template <typename... Args>
  static Status SerializationError(Args&&... args) { return FromArgs(StatusCode::SerializationError, std::forward<Args>(args)...); }

  bool ok() const { return state_ == nullptr; }
  StatusCode code() const { return state_ ? state_->code : StatusCode::OK; }
  const std::string& message() const;
  std::string CodeAsString() const;
  std::string ToString() const;

  // Cancelled, UnknownError and SerializationError have no test of this kind; compare code() for
  // them.
  bool IsOutOfMemory() const { return code() == StatusCode::OutOfMemory; }
  bool IsKeyError() const { return code() == StatusCode::KeyError; }
  bool IsTypeError() const { return code() == StatusCode::TypeError; }
  bool IsInvalid() const { return code() == StatusCode::Invalid; }
  bool IsIOError() const { return code() == StatusCode::IOError; }
  bool IsCapacityError() const { return code() == StatusCode::CapacityError; }
  bool IsIndexError() const { return code() == StatusCode::IndexError; }
  bool IsNotImplemented() const { return code() == StatusCode::NotImplemented; }

  // A status with the same code and a new message.
  template <typename... Args>
  Status WithMessage(Args&&... args) const {
    return FromArgs(code(), std::forward<Args>(args)...);
  }

  // The same code with a different text is unequal; to test only the kind of failure, compare
  // code().
  bool Equals(const Status& other) const { return code() == other.code() && message() == other.message(); }
  bool operator==(const Status& other) const { return Equals(other); }

 private:
  struct State {
    StatusCode code;
    std::string message;
  };
  // Null means OK, so a successful Status needs no allocation. The state is const because copies
  // share it.
  std::shared_ptr<const State> state_;
};

std::ostream& operator<<(std::ostream& os, const Status& status);

}  // namespace arrow

namespace arrow {
namespace internal {
// ARROW_RETURN_NOT_OK accepts a Status or any Result.
inline const Status& GenericToStatus(const Status& status) { return status; }
inline Status GenericToStatus(Status&& status) { return std::move(status); }
// Takes part only for types with a status() member, which lets Result be accepted without
// including its header. It can return a reference into its argument, so the caller has to copy the
// status before a temporary argument dies.
template <typename T>
auto GenericToStatus(const T& result) -> decltype(result.status()) {
  return result.status();
}
}  // namespace internal
}  // namespace arrow

// The local copy is made before a temporary in expr is destroyed. The loop form makes the macro
// one statement, so it can be the body of an unbraced if.
#define ARROW_RETURN_NOT_OK(expr)                                           \
  do {                                                                      \
    ::arrow::Status _arrow_status_ = ::arrow::internal::GenericToStatus((expr)); \
    if (!_arrow_status_.ok()) return _arrow_status_;                        \
  } while (false)

#define ARROW_CONCAT_INNER(a, b) a##b
// The extra level expands the arguments before they are pasted: a counter at 3 gives
// _arrow_result_3 instead of a name ending in __COUNTER__.
#define ARROW_CONCAT(a, b) ARROW_CONCAT_INNER(a, b)

// Expands to several statements, so lhs may declare a variable that stays in scope, but the macro
// cannot be the body of an unbraced if. An lvalue given as rexpr has its value moved out.
#define ARROW_ASSIGN_OR_RAISE_IMPL(result_name, lhs, rexpr) \
  auto&& result_name = (rexpr);                             \
  if (!(result_name).ok()) return (result_name).status();   \
  lhs = std::move(result_name).ValueUnsafe();

// The counter gives each use its own variable name, so several uses fit in one scope.
#define ARROW_ASSIGN_OR_RAISE(lhs, rexpr) \
  ARROW_ASSIGN_OR_RAISE_IMPL(ARROW_CONCAT(_arrow_result_, __COUNTER__), lhs, rexpr)
