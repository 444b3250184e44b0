#include "cmd/create-admin/dry_run.hpp"

#include <string>

#include "cmd/create-admin/admin_password.hpp"
#include "cmd/create-admin/reports.hpp"
#include "platform/log/log.hpp"

namespace create_admin {
namespace {

// Where the real run would take the lock: the warning it would give there.
void WarnAsTheLockWould(database::AdminAccount& account) {
  if (auto error = account.WarnAsTheLockWould()) {
    platform::Fatal("Failed to look up admin user:", *error);
  }
}

// With reconcile: whether the found account's password would change, and where it
// would, whether the server lets this account make the update.
void CheckReconcile(database::AdminAccount& account, int min_length) {
  const AdminPassword password = ReadAdminPassword(min_length);
  const StoredHashVerdict verdict = CompareStoredHash(account, password);
  const std::string& id = *account.existingID();
  if (!verdict.replace) return ReportPasswordUnchanged(id);
  if (auto error = account.CheckReplace()) {
    platform::Fatal("Failed to update admin password:", *error);
  }
  ReportPasswordWouldBeUpdated(id, verdict.lower_cost);
}

// For an absent account: the password it would get, then the insert.
void CheckCreation(database::AdminAccount& account,
                   const database::AdminPasswordSettings& passwords) {
  const std::string& file = passwords.generate_file;
  if (file.empty()) {
    (void)ReadAdminPassword(passwords.min_length);
  } else {
    CheckGenerateFile(file);
  }
  if (auto error = account.CheckInsert()) platform::Fatal("Failed to create admin user:", *error);
  platform::Log(std::string("Dry run: the admin user would be created with email ") +
                    database::adminEmail +
                    " and role admin; the server accepts the insert (prepared, not executed) "
                    "and the users table's columns take it",
                {{"event", "dry_run_admin_would_be_created"},
                 {"email", database::adminEmail},
                 {"role", "admin"}});
  if (!file.empty()) {
    platform::Log("Dry run: a generated admin password would be written to " + file,
                  {{"event", "dry_run_admin_password_would_be_generated"}, {"file", file}});
  }
}

}  // namespace

void CheckWithoutWriting(database::AdminAccount& account,
                         const database::AdminPasswordSettings& passwords) {
  if (!account.existingID() || passwords.reconcile) WarnAsTheLockWould(account);
  if (account.existingID()) {
    ReportFound(*account.existingID(), passwords.generate_file);
    if (passwords.reconcile) CheckReconcile(account, passwords.min_length);
  } else {
    CheckCreation(account, passwords);
  }
  platform::Log("Dry run: nothing was written", {{"event", "dry_run_finished"}});
}

}  // namespace create_admin
