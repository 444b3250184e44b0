#include <exception>
#include <optional>
#include <string>

#include "database/admin_account.hpp"
#include "database/database.hpp"
#include "database/settings.hpp"
#include "platform/log.hpp"
#include "platform/os/os.hpp"
#include "platform/secure_memory.hpp"
#include "utils/auth.hpp"

namespace {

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

// Reports an account the lookup found, then lets other runs go on.
void ReportFound(database::AdminAccount& account) {
  const std::string& existingID = *account.existingID();
  platform::Log("Admin user already exists with ID: " + existingID,
                {{"event", "admin_found"}, {"id", existingID}, {"email", database::adminEmail}});
  account.Unlock();
}

// Under the lock, a run that started together with this one waits here, then finds
// the account that one created.
void LockAndLookAgain(database::AdminAccount& account) {
  if (auto error = account.LockAndLookAgain()) {
    platform::Fatal("Failed to look up admin user:", *error);
  }
}

void createAdminUser() {
  if (auto error = database::InitDatabase()) {
    platform::Fatal("Failed to initialize database:", *error);
  }
  ScopeGuard close_database([] { database::CloseDatabase(); });

  auto looked_up = database::AdminAccount::LookUp();
  if (!looked_up.ok()) platform::Fatal("Failed to look up admin user:", looked_up.error());
  database::AdminAccount account = std::move(looked_up).value();
  if (account.existingID()) return ReportFound(account);
  LockAndLookAgain(account);
  if (account.existingID()) return ReportFound(account);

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

  if (!account.StillLocked()) {
    // The server dropped the session while the password was hashed, and the lock with
    // it: another run may have created the account since.
    LockAndLookAgain(account);
    if (account.existingID()) return ReportFound(account);
  }

  auto adminID = account.Insert(hashedPassword.value());
  if (!adminID.ok()) platform::Fatal("Failed to create admin user:", adminID.error());
  if (account.existingID()) return ReportFound(account);
  account.Unlock();

  platform::Log("Admin user created successfully with ID: " + adminID.value(),
                {{"event", "admin_created"},
                 {"id", adminID.value()},
                 {"email", database::adminEmail},
                 {"role", "admin"}});
  platform::Log(std::string("Email: ") + database::adminEmail);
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
