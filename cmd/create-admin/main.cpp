#include <exception>
#include <string>

#include "cmd/create-admin/admin_password.hpp"
#include "cmd/create-admin/dry_run.hpp"
#include "cmd/create-admin/reports.hpp"
#include "cmd/create-admin/scope_guard.hpp"
#include "database/admin_account.hpp"
#include "database/database.hpp"
#include "database/settings.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/os/secret_file.hpp"
#include "utils/auth.hpp"

namespace {

using create_admin::AdminPassword;

// Reports an account the lookup found (and, with reconcile, brings its password up to
// date), then lets other runs go on.
void ReportAndKeepUpToDate(database::AdminAccount& account,
                           const database::AdminPasswordSettings& passwords) {
  create_admin::ReportFound(*account.existingID(), passwords.generate_file);
  if (passwords.reconcile) create_admin::ReconcilePassword(account, passwords.min_length);
  account.Unlock();
}

// Under the lock, a run that started together with this one waits here, then finds
// the account that one created.
void LockAndLookAgain(database::AdminAccount& account) {
  if (auto error = account.LockAndLookAgain()) {
    platform::Fatal("Failed to look up admin user:", *error);
  }
}

// Chooses the log lines' format before anything else is logged. A value that is no
// format ends the run in the text form.
void ChooseLogFormat() {
  auto read = database::ReadSettings(database::SettingGroup::kLog);
  if (!read.ok()) platform::Fatal("Failed to start:", read.error());
  platform::SetLogFormat(read.value().log_format);
}

void createAdminUser() {
  auto run = database::ReadSettings(database::SettingGroup::kRun);
  if (!run.ok()) platform::Fatal("Failed to start:", run.error());
  auto policy = database::ReadSettings(database::SettingGroup::kPasswordPolicy);
  if (!policy.ok()) platform::Fatal("Failed to read admin password:", policy.error());
  const database::AdminPasswordSettings& passwords = policy.value().passwords;

  if (auto error = database::InitDatabase()) {
    platform::Fatal("Failed to initialize database:", *error);
  }
  create_admin::ScopeGuard close_database([] { database::CloseDatabase(); });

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
  if (run.value().dry_run) return create_admin::CheckWithoutWriting(account, passwords);
  // Creating the account, and a reconcile's change, happen under the lock, after
  // looking once more.
  if (!account.existingID() || passwords.reconcile) LockAndLookAgain(account);
  if (account.existingID()) return ReportAndKeepUpToDate(account, passwords);

  const std::string& generated = passwords.generate_file;
  auto hashedPassword = [&] {
    const AdminPassword adminPassword = generated.empty()
                                            ? create_admin::ReadAdminPassword(passwords.min_length)
                                            : create_admin::GenerateAdminPassword(generated);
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
    return ReportAndKeepUpToDate(account, passwords);
  }
  account.Unlock();
  create_admin::ReportCreated(adminID.value(), generated);
}

}  // namespace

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
