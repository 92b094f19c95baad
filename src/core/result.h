// The one error model of the core: an operation gives a value or one error
// text. Nothing is thrown across a store or command boundary.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace penwick {

// A failure: the text the user eventually reads, already complete.
struct Error {
  std::string text;
};

// Builds an Error from a step's fixed prefix and the underlying message, as
// "prefix" + "message". The prefix carries its own ": " when it needs one.
inline Error fail(std::string prefix, std::string_view detail = {}) {
  prefix.append(detail);
  return Error{std::move(prefix)};
}

// A value of type T or an Error. Accessing value() of a failed result, or
// error() of a successful one, is a programmer mistake and asserts.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(state_).text;
  }
  // Moves the error out, for passing a failure up unchanged.
  Error take_error() {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return error_.text;
  }
  Error take_error() {
    assert(failed_);
    return std::move(error_);
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace penwick
