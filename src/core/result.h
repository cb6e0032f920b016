// Errors as values: Result and Status, and the macros that hand an error up to the caller.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tvo::core {

// An error is a value: it carries the exact text that ends up in the fatal log line.
struct Error {
  std::string text;
};

// A value or an Error, in the spirit of std::expected (C++23, absent here).
// Callers test it at once; the agent's policy is to hand any error to logFatal.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const& { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tvo::core

// Hands the error of a Status or Result up to the caller, in a function that returns a Status or
// a Result itself:  TVO_TRY(handle.query(statement));
#define TVO_TRY(expression)                                                          \
  do {                                                                               \
    if (auto tvoTried = (expression); !tvoTried) return std::move(tvoTried).error(); \
  } while (0)

// Declares a variable from a Result's value, or hands its error up as TVO_TRY does:
//   TVO_TRY_ASSIGN(db::Handle handle, db::newDB());
#define TVO_TRY_ASSIGN(declaration, expression) \
  TVO_TRY_ASSIGN_(TVO_TRY_JOIN_(tvoTried, __COUNTER__), declaration, expression)
#define TVO_TRY_ASSIGN_(result, declaration, expression) \
  auto result = (expression);                            \
  if (!result) return std::move(result).error();         \
  declaration = std::move(result).value()
#define TVO_TRY_JOIN_(a, b) TVO_TRY_JOIN2_(a, b)
#define TVO_TRY_JOIN2_(a, b) a##b
