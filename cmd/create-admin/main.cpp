#include <exception>
#include <optional>
#include <string>

#include "database/admin_lock.hpp"
#include "database/database.hpp"
#include "database/settings.hpp"
#include "platform/log.hpp"
#include "platform/os/os.hpp"
#include "platform/secure_memory.hpp"
#include "utils/auth.hpp"

namespace {

constexpr char adminEmail[] = "admin@quorlane.com";
constexpr char adminName[] = "Admin User";

// Runs `release` when the scope is left by return or by unwinding. A fatal exit ends
// the process without unwinding and so skips it.
template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F release) : release_(std::move(release)) {}
  ~ScopeGuard() { release_(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  F release_;
};

constexpr char kLookupStatement[] = "SELECT id FROM users WHERE email = ?";

bool LinkFailed(const platform::Error& error) {
  return error.kind() == platform::ErrorKind::kBrokenLink ||
         error.kind() == platform::ErrorKind::kUnavailable;
}

// A session of the pool for this run alone, with the admin lock held on it where the
// server takes named locks, and what the lookup found there.
struct Guarded {
  platform::mysql::Pool::Conn conn;
  bool locked;
  platform::Result<platform::mysql::Row> row;
};

// Takes a session and the lock, then looks the account up there. Both are safe to
// repeat, so where the link breaks they are tried once more, on a new connection (the
// pool drops the broken one). A server without named locks is said once.
platform::Result<Guarded> LockAndLookUp() {
  static bool refusal_said = false;
  const platform::mysql::Param email[] = {std::string_view(adminEmail)};
  std::optional<platform::Error> failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto conn = database::DB->Take();
    if (!conn.ok()) {
      failure = conn.error();
      if (LinkFailed(*failure)) continue;
      return *failure;
    }
    auto lock = database::LockAdmin(*conn.value());
    if (!lock.ok()) {
      failure = lock.error();
      if (LinkFailed(*failure)) continue;
      return *failure;
    }
    if (!lock.value().held && !refusal_said) {
      refusal_said = true;
      platform::Warn(
          "Warning: the server takes no named locks, so runs that start together "
          "may each create the admin user: " +
          lock.value().refusal);
    }
    auto row = conn.value()->QueryRow(kLookupStatement, email);
    if (!row.ok() && LinkFailed(row.error()) && attempt == 0) {
      failure = row.error();
      continue;
    }
    return Guarded{std::move(conn).value(), lock.value().held, std::move(row)};
  }
  return *failure;
}

// Whether a failed lookup shows that the account cannot be there: no row, or no users
// table (the insert will then report it missing). Any other failure leaves open
// whether the account exists, and creating it could make a second one: a table
// without an `id` column, say, may well hold it under another key.
bool ProvesAbsent(const platform::Error& lookup_error) {
  return lookup_error.kind() == platform::ErrorKind::kNoRows ||
         lookup_error.kind() == platform::ErrorKind::kNoSuchTable;
}

// The id of a row the server returned, as it sent it ("NULL" for a NULL id).
std::string IdOf(const platform::mysql::Row& row) {
  auto id = row.Display(0);
  return id.ok() ? id.value() : "NULL";
}

// Ends the run when the lookup failed without showing the account absent.
void ExpectAbsentOrFound(const Guarded& guarded) {
  if (!guarded.row.ok() && !ProvesAbsent(guarded.row.error())) {
    platform::Fatal("Failed to look up admin user:", guarded.row.error());
  }
}

// Reports an account the lookup found, then lets other runs go on.
void ReportFound(Guarded& guarded) {
  // A row came back: the account exists, whatever the type of its id.
  const std::string id = IdOf(guarded.row.value());
  platform::Log("Admin user already exists with ID: " + id,
                {{"event", "admin_found"}, {"id", id}, {"email", adminEmail}});
  if (guarded.locked) database::UnlockAdmin(*guarded.conn);
}

// The id the server generated for the new row. A key the server fills without an
// auto-increment counter (a UUID default) generates no insert id: the row is then
// read back. Creating the account does not fail over its report.
std::string CreatedId(platform::mysql::Session& session,
                      const platform::mysql::ExecResult& result) {
  if (result.LastInsertId() != 0) return std::to_string(result.LastInsertId());
  const platform::mysql::Param email[] = {std::string_view(adminEmail)};
  auto row = session.QueryRow(kLookupStatement, email);
  return row.ok() ? IdOf(row.value()) : "unknown";
}

void createAdminUser() {
  if (auto error = database::InitDatabase()) {
    platform::Fatal("Failed to initialize database:", *error);
  }
  ScopeGuard close_database([] { database::CloseDatabase(); });

  // Under the lock, a run that starts together with this one waits here, then finds
  // the account this one creates.
  auto looked_up = LockAndLookUp();
  if (!looked_up.ok()) platform::Fatal("Failed to look up admin user:", looked_up.error());
  Guarded guarded = std::move(looked_up).value();
  if (guarded.row.ok()) return ReportFound(guarded);
  ExpectAbsentOrFound(guarded);

  auto read_password = database::GetSetting("ADMIN_PASSWORD", "");
  if (!read_password.ok()) platform::Fatal("Failed to read admin password:", read_password.error());
  std::string adminPassword = std::move(read_password).value();
  if (adminPassword.empty()) {
    platform::Fatal("Failed to read admin password:",
                    platform::Error("ADMIN_PASSWORD is not set or empty"));
  }
  auto hashedPassword = utils::HashPassword(adminPassword);
  platform::SecureWipe(adminPassword.data(), adminPassword.size());
  if (!hashedPassword.ok()) {
    platform::Fatal("Failed to hash password:", hashedPassword.error());
  }

  if (!guarded.conn->StillConnected()) {
    // The server dropped the session while the password was hashed, and the lock with
    // it: another run may have created the account since. Lock and look again (the
    // pool closes the dropped session).
    guarded = [] {
      auto again = LockAndLookUp();
      if (!again.ok()) platform::Fatal("Failed to look up admin user:", again.error());
      return std::move(again).value();
    }();
    if (guarded.row.ok()) return ReportFound(guarded);
    ExpectAbsentOrFound(guarded);
  }

  const platform::mysql::Param values[] = {std::string_view(adminName),
                                           std::string_view(adminEmail),
                                           std::string_view(hashedPassword.value())};
  auto result = guarded.conn->Exec(
      "INSERT INTO users (name, email, password_hash, role, verified) "
      "VALUES (?, ?, ?, 'admin', true)",
      values);
  if (!result.ok()) {
    platform::Fatal("Failed to create admin user:", result.error());
  }
  const std::string id = CreatedId(*guarded.conn, result.value());
  if (guarded.locked) database::UnlockAdmin(*guarded.conn);

  platform::Log("Admin user created successfully with ID: " + id,
                {{"event", "admin_created"}, {"id", id}, {"email", adminEmail}, {"role", "admin"}});
  platform::Log(std::string("Email: ") + adminEmail);
  platform::Log("Role: admin");
}

}  // namespace

// Chooses the log lines' format before anything else is logged. A value that is no
// format ends the run in the text form; one read from a file is not repeated.
void ChooseLogFormat() {
  auto read = database::ReadSetting("LOG_FORMAT");
  if (!read.ok()) platform::Fatal("Failed to start:", read.error());
  if (!read.value()) return;
  const database::SettingText& text = *read.value();
  const auto format = platform::ParseLogFormat(text.value);
  if (!format) {
    platform::Fatal(
        "Failed to start:",
        platform::Error(text.path.empty()
                            ? "invalid LOG_FORMAT \"" + text.value + "\": want text or json"
                            : "LOG_FORMAT_FILE \"" + text.path +
                                  "\": invalid log format: want text or json"));
  }
  platform::SetLogFormat(*format);
}

int main() {
  if (auto error = platform::PrepareProcess()) platform::Fatal("Failed to start:", *error);
  ChooseLogFormat();
  try {
    createAdminUser();
  } catch (const std::exception& failure) {
    // Reached after unwinding, so the database guard has already closed the handle.
    platform::Fatal("Unexpected failure:", platform::Error(failure.what()));
  } catch (...) {
    platform::Fatal("Unexpected failure:", platform::Error("unknown exception"));
  }
  return 0;
}
