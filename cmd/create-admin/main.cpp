#include <exception>
#include <optional>
#include <string>

#include "database/admin_account.hpp"
#include "database/database.hpp"
#include "database/settings.hpp"
#include "platform/log.hpp"
#include "platform/os/os.hpp"
#include "platform/os/secret_file.hpp"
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

// A password for the account, and where it came from for the messages about it.
struct AdminPassword {
  std::string value;
  std::string source;  // "ADMIN_PASSWORD", or its file by its path
  ~AdminPassword() { platform::SecureWipe(value.data(), value.size()); }
};

// Ends the run where the password is too long to hash: in the hasher's own words, and
// where the password came from a file, that file after them.
void CheckLength(const AdminPassword& password) {
  if (auto error = utils::CheckPasswordLength(password.value)) {
    if (password.source == "ADMIN_PASSWORD") platform::Fatal("Failed to hash password:", *error);
    platform::Fatal(
        "Failed to hash password:",
        platform::Error(error->message() + " (the password in " + password.source + ")"));
  }
}

// Ends the run where the password is shorter than ADMIN_PASSWORD_MIN_LENGTH asks
// (`min_length`, 0 for none): naming both lengths, never the password.
void CheckMinLength(const AdminPassword& password, int min_length) {
  const int characters = utils::PasswordCharacters(password.value);
  if (characters >= min_length) return;
  platform::Fatal("Failed to read admin password:",
                  platform::Error(password.source + " has " + std::to_string(characters) +
                                  " characters, fewer than ADMIN_PASSWORD_MIN_LENGTH (" +
                                  std::to_string(min_length) + ")"));
}

// ADMIN_PASSWORD (or its file), which must be set, at least `min_length` characters
// long and fit bcrypt.
AdminPassword ReadAdminPassword(int min_length) {
  auto read = database::ReadSetting("ADMIN_PASSWORD");
  if (!read.ok()) platform::Fatal("Failed to read admin password:", read.error());
  if (!read.value()) {
    platform::Fatal("Failed to read admin password:",
                    platform::Error("ADMIN_PASSWORD is not set or empty"));
  }
  database::SettingText& text = *read.value();
  AdminPassword password{std::move(text.value), text.path.empty()
                                                    ? std::string("ADMIN_PASSWORD")
                                                    : "ADMIN_PASSWORD_FILE \"" + text.path + "\""};
  CheckMinLength(password, min_length);
  CheckLength(password);
  return password;
}

// A first password, generated and written to `file` before anything else happens
// with it, so that it is never lost; never logged.
AdminPassword GenerateAdminPassword(const std::string& file) {
  auto generated = utils::GeneratePassword();
  if (!generated.ok()) platform::Fatal("Failed to generate admin password:", generated.error());
  AdminPassword password{std::move(generated).value(), "ADMIN_PASSWORD_GENERATE_FILE"};
  std::string line = password.value + "\n";
  const auto failed = platform::WriteNewSecretFile(file, line);
  platform::SecureWipe(line.data(), line.size());
  if (failed) {
    platform::Fatal(
        "Failed to generate admin password:",
        platform::Error("ADMIN_PASSWORD_GENERATE_FILE \"" + file + "\": " + failed->message()));
  }
  return password;
}

// With ADMIN_PASSWORD_POLICY=reconcile: the found account's password becomes
// ADMIN_PASSWORD where it is another one, or is stored at a lower cost. Under the lock;
// never logs either.
void ReconcilePassword(database::AdminAccount& account, int min_length) {
  const AdminPassword adminPassword = ReadAdminPassword(min_length);
  auto stored = account.ReadStoredHash();
  if (!stored.ok()) platform::Fatal("Failed to update admin password:", stored.error());
  auto matches = utils::CheckPassword(adminPassword.value, stored.value());
  if (!matches.ok()) {
    // Another algorithm, or no hash at all: overwriting it could lock out whoever uses it.
    platform::Fatal(
        "Failed to update admin password:",
        platform::Error::Wrap("the stored password_hash is left as it is: ", matches.error()));
  }
  // A hash of a lower cost (another tool's) is made anew at this command's cost; 0 for
  // none.
  const int lower_cost = matches.value() ? utils::LowerCost(stored.value()).value_or(0) : 0;
  if (matches.value() && lower_cost == 0) {
    platform::Log("Admin password unchanged: the stored hash matches",
                  {{"event", "admin_password_unchanged"}, {"id", *account.existingID()}});
    return;
  }
  auto hashedPassword = utils::HashPassword(adminPassword.value);
  if (!hashedPassword.ok()) platform::Fatal("Failed to hash password:", hashedPassword.error());
  auto replaced = account.ReplaceStoredHash(hashedPassword.value());
  if (!replaced.ok()) platform::Fatal("Failed to update admin password:", replaced.error());
  if (!replaced.value()) {
    platform::Fatal("Failed to update admin password:",
                    platform::Error("the stored password_hash changed during the run, so "
                                    "nothing was written"));
  }
  std::string line = "Admin password updated for ID: " + *account.existingID();
  platform::LogFields fields = {{"event", "admin_password_updated"}, {"id", *account.existingID()}};
  if (lower_cost != 0) {
    line += " (the stored hash matched, but at cost " + std::to_string(lower_cost) +
            "; now at cost " + std::to_string(utils::kPasswordHashCost) + ")";
    fields.emplace_back("stored_cost", std::to_string(lower_cost));
  }
  platform::Log(line, fields);
}

// Reports an account the lookup found (and, with reconcile, brings its password up to
// date), then lets other runs go on.
void ReportFound(database::AdminAccount& account,
                 const database::AdminPasswordSettings& passwords) {
  const std::string& existingID = *account.existingID();
  platform::Log("Admin user already exists with ID: " + existingID,
                {{"event", "admin_found"}, {"id", existingID}, {"email", database::adminEmail}});
  if (!passwords.generate_file.empty()) {
    platform::Log("No admin password was generated: the admin user exists",
                  {{"event", "admin_password_not_generated"}});
  }
  if (passwords.reconcile) ReconcilePassword(account, passwords.min_length);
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
  auto read_passwords = database::ReadAdminPasswordSettings();
  if (!read_passwords.ok())
    platform::Fatal("Failed to read admin password:", read_passwords.error());
  const database::AdminPasswordSettings& passwords = read_passwords.value();

  if (auto error = database::InitDatabase()) {
    platform::Fatal("Failed to initialize database:", *error);
  }
  ScopeGuard close_database([] { database::CloseDatabase(); });

  auto looked_up = database::AdminAccount::LookUp();
  if (!looked_up.ok()) {
    // Without a users table there is nothing to create the account in: said at once,
    // as the insert would say it, before a password is read or hashed.
    if (looked_up.error().kind() == platform::ErrorKind::kNoSuchTable) {
      platform::Fatal("Failed to create admin user:", looked_up.error());
    }
    platform::Fatal("Failed to look up admin user:", looked_up.error());
  }
  database::AdminAccount account = std::move(looked_up).value();
  // Creating the account, and a reconcile's change, happen under the lock, after
  // looking once more.
  if (!account.existingID() || passwords.reconcile) LockAndLookAgain(account);
  if (account.existingID()) return ReportFound(account, passwords);

  const std::string& generated = passwords.generate_file;
  auto hashedPassword = [&] {
    const AdminPassword adminPassword = generated.empty() ? ReadAdminPassword(passwords.min_length)
                                                          : GenerateAdminPassword(generated);
    return utils::HashPassword(adminPassword.value);
  }();
  // From here the generated password's file goes where the account is not created.
  auto give_up = [&](std::string_view label, const platform::Error& error) {
    if (!generated.empty()) platform::RemoveSecretFile(generated);
    platform::Fatal(label, error);
  };
  if (!hashedPassword.ok()) give_up("Failed to hash password:", hashedPassword.error());

  if (!account.StillLocked()) {
    // The server dropped the session while the password was hashed, and the lock with
    // it: another run may have created the account since.
    if (auto error = account.LockAndLookAgain()) give_up("Failed to look up admin user:", *error);
  }
  auto adminID = account.existingID() ? platform::Result<std::string>(*account.existingID())
                                      : account.Insert(hashedPassword.value());
  if (!adminID.ok()) {
    if (!generated.empty() && account.InsertOutcomeUnknown()) {
      // The account may hold the generated password: without the file it would be lost.
      platform::Log("Generated admin password kept in " + generated +
                        ": the insert's answer was lost, so the admin user may have it",
                    {{"event", "admin_password_kept"}, {"file", generated}});
      platform::Fatal("Failed to create admin user:", adminID.error());
    }
    give_up("Failed to create admin user:", adminID.error());
  }
  if (account.existingID()) {
    if (!generated.empty()) platform::RemoveSecretFile(generated);
    return ReportFound(account, passwords);
  }
  account.Unlock();

  platform::Log("Admin user created successfully with ID: " + adminID.value(),
                {{"event", "admin_created"},
                 {"id", adminID.value()},
                 {"email", database::adminEmail},
                 {"role", "admin"}});
  platform::Log(std::string("Email: ") + database::adminEmail);
  platform::Log("Role: admin");
  if (!generated.empty()) {
    platform::Log(
        "Generated admin password written to " + generated + ": read it once, then delete the file",
        {{"event", "admin_password_generated"}, {"file", generated}});
  }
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
