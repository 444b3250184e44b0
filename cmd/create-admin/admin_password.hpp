#pragma once

#include <string>

#include "database/admin_account.hpp"
#include "platform/secure_memory.hpp"

// The administrator's password: given (ADMIN_PASSWORD or its file) or generated into a
// new file, and with ADMIN_PASSWORD_POLICY=reconcile kept equal to the given one. Each
// step that cannot go on ends the run with its fatal line; none logs a password or a
// hash.
namespace create_admin {

// A password for the account, and where it came from for the messages about it.
struct AdminPassword {
  std::string value;
  std::string source;  // "ADMIN_PASSWORD", or its file by its path
  ~AdminPassword() { platform::SecureWipe(value.data(), value.size()); }
};

// ADMIN_PASSWORD (or its file), which must be set, at least `min_length` characters
// long (0 for no floor) and fit bcrypt.
AdminPassword ReadAdminPassword(int min_length);

// A first password, generated and written to `file` before anything else happens
// with it, so that it is never lost.
AdminPassword GenerateAdminPassword(const std::string& file);

// For a run that writes nothing: ends the run where GenerateAdminPassword could not
// write `file`, in the words it would fail with; creates nothing.
void CheckGenerateFile(const std::string& file);

// What reconcile makes of the found account's stored hash.
struct StoredHashVerdict {
  bool replace = false;  // the hash is made anew
  int lower_cost = 0;    // where it matched, but at this lower cost (another tool's); else 0
};

// Compares `password` with the hash stored in the found account (read under the lock
// where the run holds it). A stored value that is no hash this command can verify
// ends the run: overwriting it could lock out whoever uses it.
StoredHashVerdict CompareStoredHash(database::AdminAccount& account, const AdminPassword& password);

// With ADMIN_PASSWORD_POLICY=reconcile: the found account's password becomes
// ADMIN_PASSWORD where it is another one, or is stored at a lower cost. Under the lock.
void ReconcilePassword(database::AdminAccount& account, int min_length);

}  // namespace create_admin
