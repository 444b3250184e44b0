#include "platform/mysql/mariadb_dial.hpp"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mysql/answer_limit.hpp"
#include "platform/mysql/errors.hpp"
#include "platform/mysql/greeting_gate.hpp"
#include "platform/mysql/mariadb_session.hpp"
#include "platform/mysql/tls.hpp"
#include "platform/os/os.hpp"

namespace platform::mysql {
namespace {

// The only login methods a session may use; the library refuses any other, also
// when the server asks to switch to it mid-login. A library without one of them
// (parsec before Connector/C 3.4) fails that login instead, before it sends anything.
constexpr std::array<std::string_view, 5> kAllowedAuthMethods = {
    "mysql_native_password", "caching_sha2_password", "sha256_password", "client_ed25519",
    "parsec"};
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

bool Allowed(std::string_view method, bool cleartext) {
  return std::find(kAllowedAuthMethods.begin(), kAllowedAuthMethods.end(), method) !=
             kAllowedAuthMethods.end() ||
         (cleartext && method == kClearTextMethod);
}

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

// The library's I/O wait hook, over the platform's wait, cut where a statement's answer
// is due (AnswerLimit).
int WaitForSocket(my_socket socket, my_bool read, int timeout_ms) {
  return AnswerLimit::Wait(kSocketWait, static_cast<std::uintptr_t>(socket), read != 0, timeout_ms);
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

// How long one connection attempt may take, from the TCP connection to the end of the
// login, where no wait for the server bounds it sooner: a server that accepts and then
// never answers must not hold the command for good.
constexpr std::chrono::seconds kConnectLimit{30};

// The library's connect timeout, which bounds each step of the connection and the login
// (TCP, the greeting, the TLS handshake, every packet of the login): the time left until
// `deadline`, rounded up and at least one second (zero would mean no limit at all), and
// never more than kConnectLimit, which applies alone without a deadline.
unsigned ConnectTimeoutSeconds(std::optional<Deadline> deadline) {
  auto limit = kConnectLimit;
  if (deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(*deadline - std::chrono::steady_clock::now());
    limit = std::clamp(left, std::chrono::seconds(1), kConnectLimit);
  }
  return static_cast<unsigned>(limit.count());
}

// The library's read and write timeouts for answers due by `deadline`: the time left,
// rounded up and at least one second (zero would mean none).
unsigned AnswerTimeoutSeconds(Deadline deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<unsigned>(std::max(left, std::chrono::seconds(1)).count());
}

// Connector/C 3.3 brought the option that restricts the login methods; an older
// library would reject it with nothing to say why.
constexpr unsigned long kMinimumClientVersion = 30300;

// MYSQL_CLIENT_AUTHENTICATION_PLUGIN, from a header of the library's that does not
// compile on its own with every version.
constexpr int kAuthenticationPlugin = 2;

// Where a login failed over its method: the method the server asked for, in our words
// (the library's own text names it from the wrong bytes after a switch), refused or
// missing from this library.
Status MethodRefusal(MYSQL* mysql, const std::string& asked, bool cleartext) {
  const std::string allowed = AllowedAuthMethods(cleartext, ", ", " and ");
  if (mysql_errno(mysql) == CR_PLUGIN_NOT_ALLOWED ||
      (!asked.empty() && !Allowed(asked, cleartext))) {
    const std::string which = asked.empty() ? "" : asked + ", ";
    return Error("authentication method not allowed: the server asked for " + which +
                 "one other than " + allowed);
  }
  if (asked.empty() ||
      mysql_client_find_plugin(mysql, asked.c_str(), kAuthenticationPlugin) != nullptr) {
    return std::nullopt;
  }
  std::string words = "authentication method not available: the server asked for " + asked +
                      ", which this client library (MariaDB Connector/C " +
                      mysql_get_client_info() + ") does not have";
  if (asked == "parsec") {
    words +=
        ": use Connector/C 3.4 or later with its parsec plugin (on Debian, libmariadb3 from "
        "Debian 13 on)";
  }
  return Error(words);
}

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
  const bool tls = config.tls_mode != TlsMode::kDisabled;
  if (tls) {
    if (auto error = PrepareTls(mysql, config)) return *error;
  }
  if (!config.tls_cert.empty() &&
      (mysql_optionsv(mysql, MYSQL_OPT_SSL_CERT, config.tls_cert.c_str()) != 0 ||
       mysql_optionsv(mysql, MYSQL_OPT_SSL_KEY, config.tls_key.c_str()) != 0)) {
    return Error("cannot configure the MySQL connection handle for a client certificate");
  }
  if (!config.server_public_key.empty() &&
      mysql_optionsv(mysql, MYSQL_SERVER_PUBLIC_KEY, config.server_public_key.c_str()) != 0) {
    return Error("cannot configure the MySQL connection handle for the server's public key");
  }
  const unsigned seconds = ConnectTimeoutSeconds(deadline);
  if (mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &seconds) != 0) {
    return Error("cannot configure the MySQL connection handle");
  }
  // Where the platform has no wait of its own to cut (Windows), the library's read and
  // write timeouts bound the answers instead, from the time left now.
  if (deadline && kSocketWait == nullptr) {
    const unsigned left = AnswerTimeoutSeconds(*deadline);
    if (mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &left) != 0 ||
        mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &left) != 0) {
      return Error("cannot configure the MySQL connection handle");
    }
  }

  GreetingGate gate(mysql, config.tls_mode);
  if (mysql_real_connect(mysql, config.host.c_str(), config.user.c_str(), config.password.c_str(),
                         config.database.c_str(), config.port, nullptr, 0) == nullptr) {
    if (gate.Refusal()) return *gate.Refusal();
    if (tls) {
      if (auto refused = CertificateRefusal(mysql)) {
        // A server that signs its own certificate with the password hash needs no CA.
        if (gate.ServerSignsCertificate() && LibraryChecksThroughPassword() &&
            refused->message().find("is not trusted") != std::string::npos) {
          return Error(refused->message() +
                           "; DB_SSL_MODE=REQUIRED checks this server's own certificate "
                           "through the password instead",
                       refused->kind());
        }
        return *refused;
      }
    }
    if (auto refused = MethodRefusal(mysql, gate.AskedMethod(), config.allow_cleartext)) {
      return *refused;
    }
    const unsigned number = mysql_errno(mysql);
    // A server that fails before its greeting has not yet learnt that we speak
    // protocol 4.1, so its error packet carries no SQLSTATE; the library then still
    // reports the server's capabilities as 0 and a made-up "HY000".
    unsigned long long capabilities = 0;
    mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
    const char* sqlstate = capabilities == 0 ? "" : mysql_sqlstate(mysql);
    return WithConnectAdvice(ConnectError(number, sqlstate, mysql_error(mysql)), number,
                             config.host, config.port, config.tls_mode == TlsMode::kDisabled);
  }
  auto session = NewMariaDbSession(std::move(handle));
  session->SetAnswerDeadline(deadline);
  return session;
}

}  // namespace platform::mysql
