#include "platform/mysql/errors.hpp"

#include <errmsg.h>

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

Error SessionError(unsigned number, std::string_view sqlstate, std::string_view message) {
  constexpr unsigned kNoSuchTable = 1146;   // ER_NO_SUCH_TABLE
  constexpr unsigned kNotSupported = 1235;  // ER_NOT_SUPPORTED_YET
  constexpr unsigned kNoSuchFunction = 1305;  // ER_SP_DOES_NOT_EXIST
  if (number == 0) {
    return Error("the client library failed without saying why", ErrorKind::kBrokenLink);
  }
  if (IsLibraryError(number)) return Error(std::string(message), ErrorKind::kBrokenLink);
  // A connection exception (such as 08S01 "Got packets out of order"): the session is
  // out of step even if the link stays open.
  ErrorKind kind = ErrorKind::kOther;
  if (sqlstate.starts_with("08")) {
    kind = ErrorKind::kBrokenLink;
  } else if (number == kNoSuchTable) {
    kind = ErrorKind::kNoSuchTable;
  } else if (number == kNotSupported || number == kNoSuchFunction) {
    kind = ErrorKind::kUnsupported;
  }
  return Error(ServerErrorText(number, sqlstate, message), kind);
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

}  // namespace platform::mysql
