#include "platform/mysql/mariadb_session.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mysql/answer_limit.hpp"
#include "platform/mysql/errors.hpp"
#include "platform/mysql/tls.hpp"
#include "platform/os/os.hpp"

namespace platform::mysql {

void MysqlCloser::operator()(MYSQL* handle) const noexcept { mysql_close(handle); }

namespace {

struct StmtCloser {
  void operator()(MYSQL_STMT* stmt) const noexcept { mysql_stmt_close(stmt); }
};
using StmtHandle = std::unique_ptr<MYSQL_STMT, StmtCloser>;

struct ResultFreer {
  void operator()(MYSQL_RES* result) const noexcept { mysql_free_result(result); }
};
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFreer>;

// The character set number of binary strings (BINARY, VARBINARY, BLOB).
constexpr unsigned kBinaryCharset = 63;

ColumnKind ColumnKindOf(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return ColumnKind::kInteger;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return ColumnKind::kDateTime;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return field.charsetnr == kBinaryCharset ? ColumnKind::kBinary : ColumnKind::kOther;
    default:
      return ColumnKind::kOther;
  }
}

// Whether the text of every integer column is a whole number, as the server sends
// it; anything else is a reply the library read wrongly or a server garbled.
bool IntegersWellFormed(const std::vector<Column>& columns) {
  for (const Column& column : columns) {
    if (column.kind != ColumnKind::kInteger || !column.text) continue;
    std::string_view digits = *column.text;
    if (digits.starts_with('-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

Error NoRows() { return Error("no rows in result set", ErrorKind::kNoRows); }

// Lengths cross into the C API as unsigned long, which is 32 bits on 64-bit Windows.
Result<unsigned long> CLength(std::size_t size) {
  if (size > std::numeric_limits<unsigned long>::max()) {
    return Error("value of " + std::to_string(size) + " bytes is too long to send");
  }
  return static_cast<unsigned long>(size);
}

class MariaDbSession final : public Session {
 public:
  explicit MariaDbSession(MysqlHandle handle) : handle_(std::move(handle)) {}

  Status Ping() override {
    AnswerLimit limit(StatementDeadline(), Socket());
    if (mysql_ping(handle_.get()) != 0) return Unanswered(limit, "the ping", ConnectionError());
    return std::nullopt;
  }

  Result<Row> QueryRow(std::string_view sql, std::span<const Param> params) override {
    AnswerLimit limit(StatementDeadline(), Socket());
    auto row = QueryRowUnbounded(sql, params);
    if (!row.ok()) return Unanswered(limit, Quoted(sql), row.error());
    return row;
  }

  Result<ExecResult> Exec(std::string_view sql, std::span<const Param> params) override {
    AnswerLimit limit(StatementDeadline(), Socket());
    auto result = ExecUnbounded(sql, params);
    if (!result.ok()) return Unanswered(limit, Quoted(sql), result.error());
    return result;
  }

  Status Prepare(std::string_view sql) override {
    AnswerLimit limit(StatementDeadline(), Socket());
    StmtHandle stmt(mysql_stmt_init(handle_.get()));
    if (!stmt) return ConnectionError();
    const auto length = CLength(sql.size());
    if (!length.ok()) return length.error();
    if (mysql_stmt_prepare(stmt.get(), sql.data(), length.value()) != 0) {
      return Unanswered(limit, Quoted(sql), StatementError(stmt.get()));
    }
    return std::nullopt;
  }

  void SetAnswerDeadline(std::optional<Deadline> deadline) override { answer_deadline_ = deadline; }
  std::optional<Deadline> AnswerDeadline() const override { return answer_deadline_; }

  Link LinkInfo() const override {
    Link link;
    const char* version = nullptr;
    if (mariadb_get_infov(handle_.get(), MARIADB_CONNECTION_TLS_VERSION, &version) == 0 &&
        version != nullptr) {
      link.tls_version = version;
    }
    const char* cipher = mysql_get_ssl_cipher(handle_.get());
    if (cipher != nullptr) link.cipher = cipher;
    // Schannel under some systems names no cipher: the version alone says TLS.
    link.tls = version != nullptr || cipher != nullptr;
    link.checked_through_password = link.tls && CheckedThroughPassword(handle_.get());
    return link;
  }

  bool InTransaction() const override {
    unsigned int status = 0;
    mariadb_get_infov(handle_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    return (status & SERVER_STATUS_IN_TRANS) != 0;
  }

  bool Usable() const override { return usable_; }

  bool StillConnected() const override {
    // An invalid socket (the library's mark for a link it dropped quietly) counts as
    // closed there too.
    const my_socket socket = mysql_get_socket(handle_.get());
    return SocketIdleAndOpen(static_cast<std::uintptr_t>(socket));
  }

 private:
  // When the answer to a statement sent now must have come: the session's deadline,
  // or a second from now where less is left, so that every statement gets a chance.
  std::optional<Deadline> StatementDeadline() const {
    if (!answer_deadline_) return std::nullopt;
    return std::max(*answer_deadline_, std::chrono::steady_clock::now() + kLeastAnswerTime);
  }

  std::uintptr_t Socket() const {
    return static_cast<std::uintptr_t>(mysql_get_socket(handle_.get()));
  }

  static std::string Quoted(std::string_view sql) {
    std::string quoted = "\"";
    quoted += sql;
    quoted += '"';
    return quoted;
  }

  // `failure`, or where the session's deadline ended the wait for the server's answer
  // (cut by the limit, or by the library's read timeout where the platform has no wait
  // of its own), that said in words naming what went unanswered. The library has
  // closed the link then.
  Error Unanswered(const AnswerLimit& limit, const std::string& what, Error failure) {
    const bool past = answer_deadline_ && failure.kind() == ErrorKind::kBrokenLink &&
                      std::chrono::steady_clock::now() >= *answer_deadline_;
    if (!limit.Reached() && !past) return failure;
    usable_ = false;
    return Error(
        "no answer from the server to " + what + " by the end of the wait (DB_WAIT_SECONDS)",
        ErrorKind::kBrokenLink);
  }

  Result<Row> QueryRowUnbounded(std::string_view sql, std::span<const Param> params) {
    if (params.empty()) return QueryRowText(sql);
    auto stmt = PrepareAndExecute(sql, params);
    if (!stmt.ok()) return stmt.error();
    return FetchFirstRow(stmt.value().get());
  }

  Result<ExecResult> ExecUnbounded(std::string_view sql, std::span<const Param> params) {
    if (params.empty()) {
      if (auto error = SendText(sql)) return *error;
      // A statement that returns rows anyway: read them so the link stays in step.
      ResultHandle discarded(mysql_store_result(handle_.get()));
      if (!discarded && mysql_field_count(handle_.get()) != 0) return ConnectionError();
      return ExecResult(mysql_insert_id(handle_.get()), mysql_affected_rows(handle_.get()));
    }
    auto stmt = PrepareAndExecute(sql, params);
    if (!stmt.ok()) return stmt.error();
    MYSQL_STMT* raw = stmt.value().get();
    if (mysql_stmt_store_result(raw) != 0) return StatementError(raw);
    return ExecResult(mysql_stmt_insert_id(raw), mysql_stmt_affected_rows(raw));
  }

  // Sends a statement without parameters as plain text.
  Status SendText(std::string_view sql) {
    const auto length = CLength(sql.size());
    if (!length.ok()) return length.error();
    if (mysql_real_query(handle_.get(), sql.data(), length.value()) != 0) {
      return ConnectionError();
    }
    return std::nullopt;
  }

  // The error of the last call on the connection, in the server's or the client's words.
  Error ConnectionError() {
    MYSQL* mysql = handle_.get();
    return Describe(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
  }

  Error StatementError(MYSQL_STMT* stmt) {
    return Describe(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
  }

  Error Describe(unsigned number, const char* sqlstate, const char* message) {
    // Every call here reads the server's answer; where the library fails without an
    // error of its own (it does so on field packets that do not add up), that answer
    // made no sense to it.
    if (number == 0) return Malformed();
    // After a failure of the link itself, or a connection exception from the server,
    // never hand this session out again.
    return Retire(SessionError(number, sqlstate, message));
  }

  // A reply that cannot be what the server meant: the link is out of step.
  Error Malformed() { return Retire(MalformedReply()); }

  Error Retire(Error error) {
    if (error.kind() == ErrorKind::kBrokenLink) usable_ = false;
    return error;
  }

  Result<Row> QueryRowText(std::string_view sql) {
    MYSQL* mysql = handle_.get();
    if (auto error = SendText(sql)) return *error;
    ResultHandle result(mysql_use_result(mysql));
    if (!result) {
      if (mysql_field_count(mysql) != 0) return ConnectionError();
      return NoRows();
    }
    MYSQL_ROW values = mysql_fetch_row(result.get());
    if (values == nullptr) {
      if (mysql_errno(mysql) != 0) return ConnectionError();
      return NoRows();
    }
    const unsigned count = mysql_num_fields(result.get());
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
    std::vector<Column> columns(count);
    for (unsigned i = 0; i < count; ++i) {
      columns[i].kind = ColumnKindOf(fields[i]);
      if (values[i] != nullptr) columns[i].text.emplace(values[i], lengths[i]);
    }
    // Freeing the result reads and drops any further rows.
    result.reset();
    if (mysql_errno(mysql) != 0) return ConnectionError();
    if (!IntegersWellFormed(columns)) return Malformed();
    return Row(std::move(columns));
  }

  // Prepares the statement on the server, binds the parameters and executes it.
  Result<StmtHandle> PrepareAndExecute(std::string_view sql, std::span<const Param> params) {
    StmtHandle stmt(mysql_stmt_init(handle_.get()));
    if (!stmt) return ConnectionError();
    const auto length = CLength(sql.size());
    if (!length.ok()) return length.error();
    if (mysql_stmt_prepare(stmt.get(), sql.data(), length.value()) != 0) {
      return StatementError(stmt.get());
    }
    if (mysql_stmt_param_count(stmt.get()) != params.size()) {
      return Error("statement takes " + std::to_string(mysql_stmt_param_count(stmt.get())) +
                   " parameters, got " + std::to_string(params.size()));
    }
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& bind = binds[i];
      if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = const_cast<std::int64_t*>(number);
      } else {
        const auto& text = std::get<std::string_view>(params[i]);
        const auto text_length = CLength(text.size());
        if (!text_length.ok()) return text_length.error();
        lengths[i] = text_length.value();
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = const_cast<char*>(text.data());
        bind.buffer_length = lengths[i];
        bind.length = &lengths[i];
      }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) {
      return StatementError(stmt.get());
    }
    if (mysql_stmt_execute(stmt.get()) != 0) return StatementError(stmt.get());
    return stmt;
  }

  Result<Row> FetchFirstRow(MYSQL_STMT* stmt) {
    ResultHandle meta(mysql_stmt_result_metadata(stmt));
    if (!meta) return NoRows();
    const unsigned count = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    // Every column is fetched as text first with an empty buffer, to learn its length.
    std::vector<MYSQL_BIND> binds(count);
    std::vector<unsigned long> lengths(count);
    std::vector<my_bool> nulls(count);
    for (unsigned i = 0; i < count; ++i) {
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(stmt, binds.data()) != 0) return StatementError(stmt);
    const int fetched = mysql_stmt_fetch(stmt);
    if (fetched == MYSQL_NO_DATA) return NoRows();
    if (fetched == 1) return StatementError(stmt);
    std::vector<Column> columns(count);
    for (unsigned i = 0; i < count; ++i) {
      columns[i].kind = ColumnKindOf(fields[i]);
      if (nulls[i]) continue;
      std::string text(lengths[i], '\0');
      if (!text.empty()) {
        MYSQL_BIND column{};
        column.buffer_type = MYSQL_TYPE_STRING;
        column.buffer = text.data();
        column.buffer_length = lengths[i];
        if (mysql_stmt_fetch_column(stmt, &column, i, 0) != 0) return StatementError(stmt);
      }
      columns[i].text = std::move(text);
    }
    if (!IntegersWellFormed(columns)) return Malformed();
    // Closing the statement (the caller's handle) reads and drops any further rows.
    return Row(std::move(columns));
  }

  static constexpr std::chrono::seconds kLeastAnswerTime{1};

  MysqlHandle handle_;
  bool usable_ = true;
  std::optional<Deadline> answer_deadline_;
};

}  // namespace

std::unique_ptr<Session> NewMariaDbSession(MysqlHandle handle) {
  return std::make_unique<MariaDbSession>(std::move(handle));
}

}  // namespace platform::mysql
