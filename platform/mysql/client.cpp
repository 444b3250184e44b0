#include "platform/mysql/client.hpp"

#include <charconv>

#include "platform/mysql/mariadb_session.hpp"
#include "platform/secure_memory.hpp"

namespace platform::mysql {
namespace {

Result<unsigned> ParsePort(const std::string& text) {
  // Digits only: from_chars alone would accept a leading sign or stop at a blank.
  const bool digits_only =
      !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  unsigned port = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), port);
  if (!digits_only || parsed.ec != std::errc() || port < 1 || port > 65535) {
    return Error("invalid port \"" + text + "\": want a number from 1 to 65535");
  }
  return port;
}

// The client library does not take every host as a name: with ';' or '=' it reads
// the host as a list of options applied after ours (TLS, an init command, a plugin
// folder, ...), with "://" as the name of a connection plugin, with ',' as a list of
// hosts that may carry ports of their own. A host setting may name a host and nothing
// else.
Status CheckHost(const std::string& host) {
  if (host.empty()) return Error("invalid host: it is empty");
  // "." is the local named pipe on Windows, which any local user can create first.
  if (host == ".") {
    return Error(
        "invalid host \".\": it names the local named pipe, not a host to reach over "
        "TCP");
  }
  if (host.find_first_of(";=,") != std::string::npos || host.find("://") != std::string::npos) {
    return Error("invalid host \"" + host +
                 "\": ';', '=', ',' and \"://\" would make the client library read it as "
                 "options, a host list or a connection plugin");
  }
  return std::nullopt;
}

// The settings kept for dialling sessions later; the password is wiped with them.
struct KeptConfig {
  explicit KeptConfig(ConnectionConfig c) : value(std::move(c)) {}
  ~KeptConfig() { SecureWipe(value.password.data(), value.password.size()); }
  KeptConfig(const KeptConfig&) = delete;
  KeptConfig& operator=(const KeptConfig&) = delete;
  ConnectionConfig value;
};

}  // namespace

Result<std::unique_ptr<Pool>> Open(ConnectionConfig config) {
  auto kept = std::make_shared<const KeptConfig>(std::move(config));
  if (auto error = CheckHost(kept->value.host)) return *error;
  auto port = ParsePort(kept->value.port);
  if (!port.ok()) return port.error();
  return std::make_unique<Pool>(
      [kept, port = port.value()] { return DialMariaDb(kept->value, port); });
}

}  // namespace platform::mysql
