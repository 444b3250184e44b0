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

}  // namespace

platform::Status InitDatabase() {
  const auto started = Clock::now();
  auto settings = ReadSettings();
  if (!settings.ok()) return platform::Error::Wrap("failed to open database: ", settings.error());
  std::optional<Clock::time_point> deadline;
  if (settings.value().wait > std::chrono::seconds::zero()) {
    deadline = started + settings.value().wait;
  }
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

  platform::Log("Successfully connected to MySQL database: " + current_db_name.value());
  return std::nullopt;
}

void CloseDatabase() {
  if (!DB) return;
  DB->Close();
  platform::Log("Database connection closed");
}

}  // namespace database
