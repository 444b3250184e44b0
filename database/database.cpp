#include "database/database.hpp"

#include <chrono>
#include <variant>

#include "database/waiting.hpp"
#include "platform/log/log.hpp"
#include "platform/mysql/client.hpp"

namespace database {

std::unique_ptr<platform::mysql::Pool> DB;

namespace {

constexpr int kMaxOpenConns = 25;
constexpr int kMaxIdleConns = 25;
constexpr std::chrono::minutes kConnMaxLifetime{5};

std::optional<Clock::time_point> wait_deadline;

// Why verifying failed: the step's context for the error, and the cause.
struct VerifyFailure {
  const char* step;
  platform::Error cause;
};

// Pings the server on a session of DB and asks it for the connection's default
// database, the session going back to the pool idle. A session that failed in a way
// a server outgrows is closed instead, so that the next attempt dials anew.
std::variant<std::string, VerifyFailure> VerifyOnce() {
  static constexpr char kPing[] = "failed to ping database: ";
  auto conn = DB->Take();
  if (!conn.ok()) return VerifyFailure{kPing, conn.error()};
  if (auto error = conn.value()->Ping()) return VerifyFailure{kPing, *error};
  auto row = conn.value()->QueryRow("SELECT DATABASE()", {});
  auto name = row.ok() ? row.value().Text(0) : row.error();
  if (name.ok()) return std::move(name).value();
  if (NotAvailableYet(name.error())) conn.value().Discard();
  return VerifyFailure{"failed to get database name: ", name.error()};
}

// The line that says what carries the sessions, and what of the server's certificate
// was verified, as the mode asks; for the JSON form, the same in fields.
void LogLink(platform::mysql::TlsMode mode, const platform::mysql::Link& link) {
  using platform::mysql::TlsMode;
  if (!link.tls) {
    const std::string reason =
        mode == TlsMode::kDisabled ? "DB_SSL_MODE is DISABLED" : "the server offers none";
    platform::Log(
        "Link: plain TCP, no TLS (" + reason + ")",
        {{"event", "link"}, {"protocol", "TCP"}, {"verified", "nothing"}, {"reason", reason}});
    return;
  }
  const std::string protocol = link.tls_version.empty() ? "TLS" : link.tls_version;
  std::string line = "Link: " + protocol;
  if (!link.cipher.empty()) line += " with " + link.cipher;
  const std::string verified = mode == TlsMode::kVerifyIdentity ? "CA and host name"
                               : mode == TlsMode::kVerifyCa     ? "CA only, not the host name"
                               : link.checked_through_password  ? "through the password"
                                                                : "nothing";
  line += mode == TlsMode::kVerifyIdentity || mode == TlsMode::kVerifyCa
              ? ", server certificate verified (" + verified + ")"
          : link.checked_through_password ? ", server certificate verified through the password"
                                          : ", server certificate not verified";
  platform::LogFields fields = {{"event", "link"}, {"protocol", protocol}};
  if (!link.cipher.empty()) fields.emplace_back("cipher", link.cipher);
  fields.emplace_back("verified", verified);
  platform::Log(line, fields);
}

}  // namespace

platform::Status InitDatabase() {
  const auto started = Clock::now();
  auto settings = ReadSettings(SettingGroup::kConnection);
  if (!settings.ok()) return platform::Error::Wrap("failed to open database: ", settings.error());
  std::optional<Clock::time_point> deadline;
  if (settings.value().wait > std::chrono::seconds::zero()) {
    deadline = started + settings.value().wait;
  }
  wait_deadline = deadline;
  const platform::mysql::TlsMode tls_mode = settings.value().connection.tls_mode;
  auto opened = platform::mysql::Open(std::move(settings.value().connection), deadline);
  if (!opened.ok()) {
    DB.reset();
    return platform::Error::Wrap("failed to open database: ", opened.error());
  }
  DB = std::move(opened).value();

  DB->SetMaxOpenConns(kMaxOpenConns);
  DB->SetMaxIdleConns(kMaxIdleConns);
  DB->SetConnMaxLifetime(kConnMaxLifetime);

  // With DB_WAIT_SECONDS, a server that is not available yet is tried again until then.
  std::optional<Waiter> waiter;
  if (deadline) waiter.emplace(*deadline);
  auto verified = VerifyOnce();
  while (const auto* failure = std::get_if<VerifyFailure>(&verified)) {
    if (!waiter || !waiter->PauseAfter(failure->cause)) {
      return platform::Error::Wrap(failure->step, failure->cause);
    }
    verified = VerifyOnce();
  }
  const std::string current_db_name = std::get<std::string>(std::move(verified));

  platform::Log("Successfully connected to MySQL database: " + current_db_name,
                {{"event", "connected"}, {"database", current_db_name}});
  if (settings.value().tls_mode_given) {
    // The session that answered is idle again: this reads it without a round trip.
    auto link = DB->LinkInfo();
    if (!link.ok()) return platform::Error::Wrap("failed to read the link: ", link.error());
    LogLink(tls_mode, link.value());
  }
  return std::nullopt;
}

std::optional<Clock::time_point> WaitDeadline() { return wait_deadline; }

void CloseDatabase() {
  if (!DB) return;
  DB->Close();
  platform::Log("Database connection closed");
}

}  // namespace database
