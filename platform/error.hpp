#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform {

// A failure described by one line of text. Success is the absence of an Error.
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Folds a cause into a new message: "failed to ping database: " + cause.
  static Error Wrap(std::string_view context, const Error& cause) {
    return Error(std::string(context) + cause.message_);
  }

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// An operation that can fail and returns nothing else.
using Status = std::optional<Error>;

// A value or the Error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T& value() & { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace platform
