#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform {

// What a caller may safely conclude from a failure, beyond its message.
enum class ErrorKind {
  kOther,
  // The link to a peer failed or fell out of step: the request may not have arrived,
  // or its answer was lost. Worth repeating on a new link if the request is safe to
  // repeat.
  kBrokenLink,
  // A query ran and returned no rows.
  kNoRows,
  // The statement names a table that does not exist.
  kNoSuchTable,
  // The server could not be reached or took no connection yet (refused, unknown host,
  // lost during the greeting or login, too many connections, shutting down): it may
  // be starting.
  kUnavailable,
  // The server does not support what the statement asks of it (named locks in some
  // cluster modes, or a function it lacks).
  kUnsupported,
  // The statement would have written a row whose unique key another row holds.
  kDuplicate,
  // The server rolled the statement back for a conflict with another transaction (a
  // deadlock, or a cluster's certification): nothing was written.
  kConflict,
  // The server takes no writes now (a replica, or a primary during failover); it may
  // later, or another server may.
  kReadOnly,
  // A cluster node that cannot serve yet (still joining, or cut off from the others).
  kNodeNotReady,
  // The server gave up a wait of its own: for a lock that another session holds, or,
  // on a Galera node, for the cluster's last commits. Nothing was written; the same
  // statement may pass later.
  kServerGaveUp,
};

// A failure described by one line of text. Success is the absence of an Error.
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  // Folds a cause into a new message: "failed to ping database: " + cause. The
  // cause's kind carries over.
  static Error Wrap(std::string_view context, const Error& cause) {
    return Error(std::string(context) + cause.message_, cause.kind_);
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }

 private:
  std::string message_;
  ErrorKind kind_;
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
