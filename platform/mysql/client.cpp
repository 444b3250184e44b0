#include "platform/mysql/client.hpp"

#include "platform/mysql/host.hpp"
#include "platform/mysql/mariadb_dial.hpp"
#include "platform/secure_memory.hpp"

namespace platform::mysql {
namespace {

// The settings kept for dialling sessions later; the password is wiped with them.
struct Kept {
  Kept(ConnectionConfig c, std::optional<Deadline> d) : config(std::move(c)), deadline(d) {}
  ~Kept() { SecureWipe(config.password.data(), config.password.size()); }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  ConnectionConfig config;  // not const: the destructor wipes the password
  const std::optional<Deadline> deadline;
};

}  // namespace

Result<std::unique_ptr<Pool>> Open(ConnectionConfig config, std::optional<Deadline> deadline) {
  if (auto error = CheckHost(config.host)) return Error::Wrap("invalid host: ", *error);
  if (auto error = CheckLibrarySupports(config)) return *error;
  auto kept = std::make_shared<Kept>(std::move(config), deadline);
  return std::make_unique<Pool>([kept]() -> Result<std::unique_ptr<Session>> {
    Result<std::unique_ptr<Session>> session = Error("no session dialled");
    if (kept->config.password_source) {
      // A copy of its own: sessions may be dialled at the same time.
      auto password = kept->config.password_source();
      if (!password.ok()) return password.error();
      ConnectionConfig dialled = kept->config;
      dialled.password = std::move(password).value();
      session = DialMariaDb(dialled, kept->deadline);
      SecureWipe(dialled.password.data(), dialled.password.size());
    } else {
      session = DialMariaDb(kept->config, kept->deadline);
    }
    return session;
  });
}

}  // namespace platform::mysql
