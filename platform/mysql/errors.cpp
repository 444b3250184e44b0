#include "platform/mysql/errors.hpp"

#include <errmsg.h>

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "platform/os/os.hpp"

namespace platform::mysql {
namespace {

static_assert(kCantConnect == CR_CONNECTION_ERROR && kUnknownHost == CR_UNKNOWN_HOST &&
              kServerLost == CR_SERVER_LOST);

// An error of the library itself rather than one the server reported: the link may be
// out of step or gone. Number 0 is the library failing without saying why.
bool IsLibraryError(unsigned number) {
  return number == 0 || (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) ||
         (number >= CER_MIN_ERROR && number <= CER_MAX_ERROR);
}

bool ServerUnavailable(unsigned number) {
  constexpr unsigned kTooManyConnections = 1040;  // ER_CON_COUNT_ERROR
  constexpr unsigned kShuttingDown = 1053;        // ER_SERVER_SHUTDOWN
  switch (number) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_HANDSHAKE_ERR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case kTooManyConnections:
    case kShuttingDown:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ServerErrorText(unsigned number, std::string_view sqlstate, std::string_view message) {
  std::string text = "Error " + std::to_string(number);
  if (!sqlstate.empty()) {
    text += " (";
    text += sqlstate;
    text += ")";
  }
  text += ": ";
  text += message;
  return text;
}

namespace {

bool Mentions(std::string_view message, std::string_view words) {
  return message.find(words) != std::string_view::npos;
}

// What a server error lets a caller conclude, and the words an operator can act on that
// go before the server's own, where there are any.
struct Meaning {
  ErrorKind kind;
  std::string_view words;
};

Meaning MeaningOf(unsigned number, std::string_view sqlstate, std::string_view message) {
  constexpr unsigned kUnknownCommand = 1047;       // ER_UNKNOWN_COM_ERROR
  constexpr unsigned kDuplicateEntry = 1062;       // ER_DUP_ENTRY
  constexpr unsigned kNoSuchTable = 1146;          // ER_NO_SUCH_TABLE
  constexpr unsigned kLockWaitTimeout = 1205;      // ER_LOCK_WAIT_TIMEOUT
  constexpr unsigned kDeadlock = 1213;             // ER_LOCK_DEADLOCK
  constexpr unsigned kNotSupported = 1235;         // ER_NOT_SUPPORTED_YET
  constexpr unsigned kOptionPrevents = 1290;       // ER_OPTION_PREVENTS_STATEMENT
  constexpr unsigned kNoSuchFunction = 1305;       // ER_SP_DOES_NOT_EXIST
  constexpr unsigned kReadOnlyTransaction = 1792;  // ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION
  constexpr unsigned kReadOnlyMode = 1836;         // ER_READ_ONLY_MODE
  constexpr unsigned kErrorDuringCommit = 1180;    // ER_ERROR_DURING_COMMIT
  constexpr unsigned kRunHookError = 3100;         // a replication hook failed
  constexpr unsigned kRolledBackByPlugin = 3101;   // rolled back during commit
  constexpr unsigned kOldOfflineMode = 3032;       // offline mode, MySQL 5.7 to 8.0
  constexpr unsigned kHeldForBacklog = 3781;       // a statement held for the backlog
  constexpr unsigned kOfflineMode = 6400;          // offline mode, MySQL 8.4 and later
  constexpr std::string_view kNotReady =
      "the cluster node is not ready (not part of the Primary Component, or still joining): ";
  // A Galera node that cannot serve yet says so with 1047 and SQLSTATE 08S01, or with
  // 1180 naming the Primary Component; it is no broken link. The number decides, the
  // words only tell these apart from the other causes of the same number: a text that
  // echoes what a setting named (a database, a user) never changes what an error means.
  if ((number == kUnknownCommand && Mentions(message, "WSREP")) ||
      (number == kErrorDuringCommit && Mentions(message, "Primary Component"))) {
    return {ErrorKind::kNodeNotReady, kNotReady};
  }
  // A Group Replication member that cannot serve now: it left its group (offline
  // mode, which an operator may also set for maintenance), it has no majority to
  // commit with, or it is a new primary still applying what the old one committed.
  switch (number) {
    case kOldOfflineMode:
    case kOfflineMode:
      return {ErrorKind::kNodeNotReady,
              "the server is in offline mode (a Group Replication member that left its group, "
              "or maintenance): "};
    case kRunHookError:
      return {ErrorKind::kNodeNotReady,
              "the cluster member cannot commit (it has no majority, or is not in its group): "};
    case kHeldForBacklog:
      return {ErrorKind::kNodeNotReady, "a new primary is still applying its backlog: "};
    // A cluster's certification rolled the commit back: another member's conflicting
    // transaction won. Said so by 3101 on Group Replication, and by 1180 with the
    // engine's deadlock words.
    case kRolledBackByPlugin:
      return {ErrorKind::kConflict, {}};
    case kErrorDuringCommit:
      if (Mentions(message, "Lock deadlock") || Mentions(message, "Retry transaction")) {
        return {ErrorKind::kConflict, {}};
      }
      break;
    default:
      break;
  }
  // A connection exception (such as 08S01 "Got packets out of order"): the session is
  // out of step even if the link stays open.
  if (sqlstate.starts_with("08")) return {ErrorKind::kBrokenLink, {}};
  switch (number) {
    case kNoSuchTable:
      return {ErrorKind::kNoSuchTable, {}};
    case kNotSupported:
    case kNoSuchFunction:
      return {ErrorKind::kUnsupported, {}};
    case kDuplicateEntry:
      return {ErrorKind::kDuplicate, {}};
    case kDeadlock:
      return {ErrorKind::kConflict, {}};
    // A Galera node's wait for the cluster's commits (a causal read) ends in the same
    // error as a wait for a row lock.
    case kLockWaitTimeout:
      return {ErrorKind::kServerGaveUp,
              "the server gave up waiting (for a lock another session holds or, on a Galera "
              "node, for the cluster's last commits): "};
    case kOptionPrevents:
      // The option that prevents it may be another one than read-only.
      if (!Mentions(message, "read-only") && !Mentions(message, "read_only")) break;
      [[fallthrough]];
    case kReadOnlyTransaction:
    case kReadOnlyMode:
      return {ErrorKind::kReadOnly,
              "the server is read-only (a replica, or a primary during failover): "};
    default:
      break;
  }
  return {ErrorKind::kOther, {}};
}

}  // namespace

Error SessionError(unsigned number, std::string_view sqlstate, std::string_view message) {
  if (number == 0) {
    return Error("the client library failed without saying why", ErrorKind::kBrokenLink);
  }
  if (IsLibraryError(number)) return Error(std::string(message), ErrorKind::kBrokenLink);
  const Meaning meaning = MeaningOf(number, sqlstate, message);
  return Error(std::string(meaning.words) + ServerErrorText(number, sqlstate, message),
               meaning.kind);
}

Error ConnectError(unsigned number, std::string_view sqlstate, std::string_view message) {
  Error error = SessionError(number, sqlstate, message);
  if (ServerUnavailable(number)) return Error(error.message(), ErrorKind::kUnavailable);
  return error;
}

// Cut as the library cuts the host name in the same texts.
std::string CantConnectText(std::string_view host, int code) {
  return "Can't connect to server on '" + std::string(host.substr(0, 64)) + "' (" +
         std::to_string(code) + ")";
}

std::string UnknownHostText(std::string_view host, int code) {
  return "Unknown server host '" + std::string(host.substr(0, 100)) + "' (" + std::to_string(code) +
         ")";
}

Error MalformedReply() { return Error("malformed reply from the server", ErrorKind::kBrokenLink); }

namespace {

// The system's code the library put in parentheses at the end of its text, as in
// "Can't connect to server on '127.0.0.1' (111)".
std::optional<int> TrailingCode(std::string_view message) {
  if (!message.ends_with(')')) return std::nullopt;
  const std::size_t open = message.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = message.substr(open + 1, message.size() - open - 2);
  // Whatever the text holds there (a server's words can end the same way): a number
  // that fits, or none.
  int code = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (digits.empty() || failure != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return code;
}

bool Loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

Error WithConnectAdvice(const Error& error, unsigned number, std::string_view host, unsigned port,
                        bool plain) {
  constexpr unsigned kConnHostError = 2003;      // CR_CONN_HOST_ERROR
  constexpr unsigned kAccessDenied = 1045;       // ER_ACCESS_DENIED_ERROR
  constexpr unsigned kInsecureTransport = 3159;  // ER_SECURE_TRANSPORT_REQUIRED
  const std::string& message = error.message();
  const auto code = TrailingCode(message);
  std::string address(host);
  if (address.find(':') != std::string::npos) address = "[" + address + "]";
  address += ":";
  address += std::to_string(port);
  std::string advice;
  if ((number == kCantConnect || number == kConnHostError) && code) {
    if (const auto words = ConnectFailureWords(*code)) {
      advice = ": " + *words + " at " + address;
      if (Loopback(host) && InContainer()) {
        advice += "; inside a container, " + std::string(host) +
                  " is the container itself: set DB_HOST to the database's host name";
      }
    }
  } else if (number == kUnknownHost && code) {
    if (const auto words = ResolveFailureWords(*code)) {
      advice = ": the name " + std::string(host) + " " + *words;
      // One ':' is a port, never an IPv6 address, which has several.
      const std::size_t colon = host.find(':');
      if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
        advice += "; DB_HOST holds a port: put it in DB_PORT";
      }
    }
  } else if (plain && (number == kInsecureTransport ||
                       (number == kAccessDenied &&
                        (Mentions(message, "SSL") || Mentions(message, "secure transport"))))) {
    advice = "; the server requires a secure link: try DB_SSL_MODE=REQUIRED";
  }
  return Error(message + advice, error.kind());
}

}  // namespace platform::mysql
