#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.hpp"
#include "platform/mysql/row.hpp"

namespace platform::mysql {

using Deadline = std::chrono::steady_clock::time_point;

// A statement parameter. Parameters travel apart from the statement text.
using Param = std::variant<std::int64_t, std::string_view>;

// What executing a statement produced.
class ExecResult {
 public:
  ExecResult(std::uint64_t last_insert_id, std::uint64_t rows_affected)
      : last_insert_id_(last_insert_id), rows_affected_(rows_affected) {}

  // The id the server generated for an auto-increment column, in its full unsigned
  // range; 0 when the statement generated none.
  std::uint64_t LastInsertId() const { return last_insert_id_; }
  // The rows the statement changed.
  std::uint64_t RowsAffected() const { return rows_affected_; }

 private:
  std::uint64_t last_insert_id_;
  std::uint64_t rows_affected_;
};

// What carries a session: TLS, with its protocol version and cipher suite where the
// library names them, or plain TCP.
struct Link {
  bool tls = false;
  std::string tls_version;
  std::string cipher;
  // The server proved after the login that it knows the account's password hash,
  // bound to the certificate it showed (MariaDB 11.4 and later).
  bool checked_through_password = false;
};

// One logged-in connection to the server. Not safe for concurrent use; the pool
// hands each session to one caller at a time.
class Session {
 public:
  virtual ~Session() = default;

  virtual Status Ping() = 0;

  // Runs the statement and returns its first row; "no rows in result set" when there
  // is none. Further rows are read and discarded.
  virtual Result<Row> QueryRow(std::string_view sql, std::span<const Param> params) = 0;

  virtual Result<ExecResult> Exec(std::string_view sql, std::span<const Param> params) = 0;

  // Prepares the statement on the server and drops it unexecuted: the server checks
  // its tables, columns and the account's rights to them, and nothing runs.
  virtual Status Prepare(std::string_view sql) = 0;

  virtual Link LinkInfo() const = 0;

  // Where set, when the server must have answered each later statement (and ping): one
  // still unanswered then, or a second after it was sent where less was left, fails
  // with words that name it, and the session is closed. Unset, as a session starts:
  // answers are awaited without a limit.
  virtual void SetAnswerDeadline(std::optional<Deadline> deadline) = 0;
  virtual std::optional<Deadline> AnswerDeadline() const = 0;

  // Whether the server reported the session inside a transaction after its last
  // statement (one the server opened for it, say): what it wrote is then not yet
  // committed. Asks nothing of the server.
  virtual bool InTransaction() const = 0;

  // False once the link has failed; the pool then closes the session instead of
  // keeping it for reuse.
  virtual bool Usable() const = 0;

  // A cheap check, without a round trip, that the server has not closed the link (or
  // sent anything unasked) while the session sat idle: a restart, a killed
  // connection, an idle timeout. The pool asks before reusing an idle session.
  virtual bool StillConnected() const = 0;
};

}  // namespace platform::mysql
