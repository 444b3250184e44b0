#include "platform/mysql/mariadb_session.hpp"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mysql/errors.hpp"
#include "platform/mysql/tls.hpp"
#include "platform/os/os.hpp"

namespace platform::mysql {
namespace {

// The only login methods a session may use; the library refuses any other, also
// when the server asks to switch to it mid-login.
constexpr std::array<std::string_view, 4> kAllowedAuthMethods = {
    "mysql_native_password", "caching_sha2_password", "sha256_password", "client_ed25519"};
// Where the build found the library's plugins; empty when they are built in.
constexpr char kPluginDir[] = CREATE_ADMIN_MARIADB_PLUGIN_DIR;

// Run by the library right after each login, after anything the server's init_connect
// did. Autocommit: a server or account that turns it off would roll the insert back
// when the connection closes, after the command reported it created. Strict: a value
// the column cannot hold (a cut hash, a role the column does not know) fails the
// insert instead of being stored truncated; the server's other modes are kept.
constexpr char kSessionSetup[] =
    "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'STRICT_ALL_TABLES'), "
    "SESSION autocommit = 1";

// Allowed besides them only when asked for, with a verifying mode: it sends the
// password as it is, inside the TLS link.
constexpr std::string_view kClearTextMethod = "mysql_clear_password";

// The allowed methods joined by `separator`, the last two by `last` instead.
std::string AllowedAuthMethods(bool cleartext, std::string_view separator, std::string_view last) {
  std::vector<std::string_view> methods(kAllowedAuthMethods.begin(), kAllowedAuthMethods.end());
  if (cleartext) methods.push_back(kClearTextMethod);
  std::string joined;
  for (std::size_t i = 0; i < methods.size(); ++i) {
    if (i > 0) joined += i + 1 == methods.size() ? last : separator;
    joined += methods[i];
  }
  return joined;
}

struct MysqlCloser {
  void operator()(MYSQL* handle) const noexcept { mysql_close(handle); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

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
    if (mysql_ping(handle_.get()) != 0) return ConnectionError();
    return std::nullopt;
  }

  Result<Row> QueryRow(std::string_view sql, std::span<const Param> params) override {
    if (params.empty()) return QueryRowText(sql);
    auto stmt = Prepare(sql, params);
    if (!stmt.ok()) return stmt.error();
    return FetchFirstRow(stmt.value().get());
  }

  Result<ExecResult> Exec(std::string_view sql, std::span<const Param> params) override {
    if (params.empty()) {
      if (auto error = SendText(sql)) return *error;
      // A statement that returns rows anyway: read them so the link stays in step.
      ResultHandle discarded(mysql_store_result(handle_.get()));
      if (!discarded && mysql_field_count(handle_.get()) != 0) return ConnectionError();
      return ExecResult(mysql_insert_id(handle_.get()), mysql_affected_rows(handle_.get()));
    }
    auto stmt = Prepare(sql, params);
    if (!stmt.ok()) return stmt.error();
    MYSQL_STMT* raw = stmt.value().get();
    if (mysql_stmt_store_result(raw) != 0) return StatementError(raw);
    return ExecResult(mysql_stmt_insert_id(raw), mysql_stmt_affected_rows(raw));
  }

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
  Result<StmtHandle> Prepare(std::string_view sql, std::span<const Param> params) {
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

  MysqlHandle handle_;
  bool usable_ = true;
};

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library would load any plugin this variable names, from anywhere, and skip
    // its certificate checks when the other one is set.
    UnsetEnvironment("LIBMYSQL_PLUGINS");
    UnsetEnvironment("MARIADB_TLS_DISABLE_PEER_VERIFICATION");
    mysql_library_init(0, nullptr, nullptr);
  });
}

// The folder the library may load login plugins from: the one the build found them
// in, or, where they are built in (Windows), "plugin" beside the program. Always a
// full path, so that the library never searches for a plugin by its bare name, and
// never the folder that MARIADB_PLUGIN_DIR names. Where the program's folder cannot be
// named exactly, no folder at all: a login that needs a plugin then fails.
const std::string& PluginDirectory() {
  static const std::string directory = [] {
    if (kPluginDir[0] != '\0') return std::string(kPluginDir);
    const auto program = ProgramDirectory();
    if (!program) return std::string(kNoSuchFolder);
    return *program + kPathSeparator + "plugin";
  }();
  return directory;
}

// The library's I/O wait hook, over the platform's wait.
int WaitForSocket(my_socket socket, my_bool read, int timeout_ms) {
  return kSocketWait(static_cast<std::uintptr_t>(socket), read != 0, timeout_ms);
}

// Every connection-level option the command relies on, set explicitly: the library's
// compiled-in defaults differ between versions (upstream 3.4 verifies certificates and
// so turns TLS on), and nothing else (option files, the environment) may decide them.
// Option files are read only when asked for by MYSQL_READ_DEFAULT_FILE or _GROUP,
// which is never set.
Status Configure(MYSQL* mysql, bool cleartext) {
  const unsigned tcp = MYSQL_PROTOCOL_TCP;
  const my_bool off = 0;
  const my_bool cleartext_allowed = cleartext ? 1 : 0;
  const unsigned no_local_infile = 0;
  const std::string allowed_methods = AllowedAuthMethods(cleartext, ",", ",");
  const int results[] = {
      // TCP also for "localhost", which the library would take to mean its Unix socket.
      mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &tcp),
      // Announced in the login: utf8mb4 with its default collation, utf8mb4_general_ci (45).
      mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4"),
      // A lost link is an error, never a silent new session without our checks.
      mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &off),
      // Plain TCP: TLS neither demanded nor, through certificate checks, switched on.
      mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &off),
      mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off),
      // A rogue server must not be able to ask for local files.
      mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &no_local_infile),
      // Only these login methods, also when the server asks to switch mid-login.
      mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, allowed_methods.c_str()),
      // The clear-text method needs the library's own consent too.
      mysql_optionsv(mysql, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &cleartext_allowed),
      // Plugins from one fixed folder only, whatever MARIADB_PLUGIN_DIR says.
      mysql_optionsv(mysql, MYSQL_PLUGIN_DIR, PluginDirectory().c_str()),
      // Autocommit, and a strict session: no insert rolled back or silently truncated.
      mysql_optionsv(mysql, MYSQL_INIT_COMMAND, kSessionSetup),
      // Where the library's own wait loses why a connection failed, one that keeps it.
      kSocketWait == nullptr ? 0 : mysql_optionsv(mysql, MARIADB_OPT_IO_WAIT, &WaitForSocket),
  };
  for (const int result : results) {
    if (result != 0) return Error("cannot configure the MySQL connection handle");
  }
  return std::nullopt;
}

// Seconds left until `deadline`, rounded up, at least one: the library's connect
// timeout, where zero would mean none at all.
unsigned SecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<unsigned>(std::max<std::chrono::seconds::rep>(left.count(), 1));
}

// Connector/C 3.3 brought the option that restricts the login methods; an older
// library would reject it with nothing to say why.
constexpr unsigned long kMinimumClientVersion = 30300;

}  // namespace

Status CheckLibrarySupports(const ConnectionConfig& config) {
  // Connector/C 3.4 before 3.4.10 reads the key file for caching_sha2_password wrongly
  // and then quietly asks the server for its key after all: a pinned key would pin
  // nothing there.
  constexpr unsigned long kFirstMisreading = 30400;
  constexpr unsigned long kFirstReadingRight = 30410;
  const unsigned long version = mysql_get_client_version();
  if (!config.server_public_key.empty() && version >= kFirstMisreading &&
      version < kFirstReadingRight) {
    return Error(std::string("DB_SERVER_PUBLIC_KEY cannot be honoured by MariaDB Connector/C ") +
                 mysql_get_client_info() +
                 ", which asks the server for its key instead: use Connector/C 3.3 or 3.4.10 "
                 "and later, or a verifying DB_SSL_MODE");
  }
  return std::nullopt;
}

Result<std::unique_ptr<Session>> DialMariaDb(const ConnectionConfig& config,
                                             std::optional<Deadline> deadline) {
  InitLibraryOnce();
  if (mysql_get_client_version() < kMinimumClientVersion) {
    return Error(std::string("MariaDB Connector/C ") + mysql_get_client_info() +
                 " is too old: 3.3 or later is needed to restrict the login methods");
  }
  MysqlHandle handle(mysql_init(nullptr));
  if (!handle) return Error("cannot allocate a MySQL connection handle");
  MYSQL* mysql = handle.get();

  if (auto error = Configure(mysql, config.allow_cleartext)) return *error;
  if (config.tls_mode != TlsMode::kDisabled) {
    if (auto error = PrepareTls(mysql, config, deadline)) return *error;
  }
  // Only this connection shows the client's certificate: the one that logs in, after
  // the server's certificate was checked as the mode says.
  if (!config.tls_cert.empty() &&
      (mysql_optionsv(mysql, MYSQL_OPT_SSL_CERT, config.tls_cert.c_str()) != 0 ||
       mysql_optionsv(mysql, MYSQL_OPT_SSL_KEY, config.tls_key.c_str()) != 0)) {
    return Error("cannot configure the MySQL connection handle for a client certificate");
  }
  if (!config.server_public_key.empty() &&
      mysql_optionsv(mysql, MYSQL_SERVER_PUBLIC_KEY, config.server_public_key.c_str()) != 0) {
    return Error("cannot configure the MySQL connection handle for the server's public key");
  }
  if (deadline) {
    const unsigned seconds = SecondsLeft(*deadline);
    if (mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &seconds) != 0) {
      return Error("cannot configure the MySQL connection handle");
    }
  }

  if (mysql_real_connect(mysql, config.host.c_str(), config.user.c_str(), config.password.c_str(),
                         config.database.c_str(), config.port, nullptr, 0) == nullptr) {
    const unsigned number = mysql_errno(mysql);
    if (number == CR_PLUGIN_NOT_ALLOWED) {
      // The library's own text names the method from the wrong bytes after a switch.
      return Error("authentication method not allowed: the server asked for one other than " +
                   AllowedAuthMethods(config.allow_cleartext, ", ", " and "));
    }
    // A server that fails before its greeting has not yet learnt that we speak
    // protocol 4.1, so its error packet carries no SQLSTATE; the library then still
    // reports the server's capabilities as 0 and a made-up "HY000".
    unsigned long long capabilities = 0;
    mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
    const char* sqlstate = capabilities == 0 ? "" : mysql_sqlstate(mysql);
    return ConnectError(number, sqlstate, mysql_error(mysql));
  }
  return std::unique_ptr<Session>(std::make_unique<MariaDbSession>(std::move(handle)));
}

}  // namespace platform::mysql
