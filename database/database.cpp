#include "database/database.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/log.hpp"
#include "platform/mysql/client.hpp"

namespace database {

std::unique_ptr<platform::mysql::Pool> DB;

namespace {

constexpr int kMaxOpenConns = 25;
constexpr int kMaxIdleConns = 25;
constexpr std::chrono::minutes kConnMaxLifetime{5};

using Clock = std::chrono::steady_clock;

// Pings until the server answers or `deadline` passes, while the failures are the
// kind a server that is still starting gives. One line per failed attempt, at most
// every few seconds, says why and how long it goes on.
platform::Status PingUntil(Clock::time_point deadline) {
  constexpr auto kFirstPause = std::chrono::milliseconds(500);
  constexpr auto kLongestPause = std::chrono::seconds(5);
  constexpr auto kLineEvery = std::chrono::seconds(5);
  auto pause = std::chrono::duration_cast<Clock::duration>(kFirstPause);
  std::optional<Clock::time_point> last_line;
  while (true) {
    auto error = DB->Ping();
    if (!error) return std::nullopt;
    const auto now = Clock::now();
    if (error->kind() != platform::ErrorKind::kUnavailable || now >= deadline) return error;
    const auto left = deadline - now;
    if (!last_line || now - *last_line >= kLineEvery) {
      last_line = now;
      platform::Log("Waiting for the database, " +
                    std::to_string(std::chrono::ceil<std::chrono::seconds>(left).count()) +
                    " s left: " + error->message());
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
    pause = std::min<Clock::duration>(pause * 2, kLongestPause);
  }
}

// The line that says what carries the sessions, and what of the server's certificate
// was verified, as the mode asks.
std::string DescribeLink(platform::mysql::TlsMode mode, const platform::mysql::Link& link) {
  using platform::mysql::TlsMode;
  if (!link.tls) {
    return mode == TlsMode::kDisabled ? "Link: plain TCP, no TLS (DB_SSL_MODE is DISABLED)"
                                      : "Link: plain TCP, no TLS (the server offers none)";
  }
  std::string line = "Link: " + (link.tls_version.empty() ? "TLS" : link.tls_version);
  if (!link.cipher.empty()) line += " with " + link.cipher;
  line += ", server certificate ";
  switch (mode) {
    case TlsMode::kVerifyIdentity:
      return line + "verified (CA and host name)";
    case TlsMode::kVerifyCa:
      return line + "verified (CA only, not the host name)";
    default:
      return line + "not verified";
  }
}

}  // namespace

platform::Status InitDatabase() {
  const auto started = Clock::now();
  auto settings = ReadSettings();
  if (!settings.ok()) return platform::Error::Wrap("failed to open database: ", settings.error());
  std::optional<Clock::time_point> deadline;
  if (settings.value().wait > std::chrono::seconds::zero()) {
    deadline = started + settings.value().wait;
  }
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

  if (auto error = deadline ? PingUntil(*deadline) : DB->Ping()) {
    return platform::Error::Wrap("failed to ping database: ", *error);
  }

  auto row = DB->QueryRow("SELECT DATABASE()");
  platform::Result<std::string> current_db_name =
      row.ok() ? row.value().Text(0) : platform::Result<std::string>(row.error());
  if (!current_db_name.ok()) {
    return platform::Error::Wrap("failed to get database name: ", current_db_name.error());
  }

  platform::Log("Successfully connected to MySQL database: " + current_db_name.value(),
                {{"event", "connected"}, {"database", current_db_name.value()}});
  if (settings.value().tls_mode_given) {
    // The session that answered is idle again: this reads it without a round trip.
    auto link = DB->LinkInfo();
    if (!link.ok()) return platform::Error::Wrap("failed to read the link: ", link.error());
    platform::Log(DescribeLink(tls_mode, link.value()));
  }
  return std::nullopt;
}

void CloseDatabase() {
  if (!DB) return;
  DB->Close();
  platform::Log("Database connection closed");
}

}  // namespace database
