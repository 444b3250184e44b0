/*
 * Obtains the administrator's password, compares it with the stored hash and replaces that hash
 * where needed. The password is either read from the settings and checked for length, or generated
 * and written to a new file; both ways yield an AdminPassword whose `source` serves the messages.
 * Reconciling chains the steps: read, compare, hash, replace. A failed step ends the process in
 * platform::Fatal, so the code after each check relies on its success.
 */
#include "cmd/create-admin/admin_password.hpp"

#include "cmd/create-admin/reports.hpp"
#include "database/settings.hpp"
#include "platform/log/log.hpp"
#include "platform/os/secret_file.hpp"
#include "utils/auth.hpp"

namespace create_admin {
namespace {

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
  // With a minimum of 12, a count of 11 ends the run and 12 passes.
  if (characters >= min_length) return;
  platform::Fatal("Failed to read admin password:",
                  platform::Error(password.source + " has " + std::to_string(characters) +
                                  " characters, fewer than ADMIN_PASSWORD_MIN_LENGTH (" +
                                  std::to_string(min_length) + ")"));
}

// Ends the run where the generated password's file cannot be written at `file`.
[[noreturn]] void FailToGenerate(const std::string& file, const platform::Error& why) {
  platform::Fatal(
      "Failed to generate admin password:",
      platform::Error("ADMIN_PASSWORD_GENERATE_FILE \"" + file + "\": " + why.message()));
}

}  // namespace

AdminPassword ReadAdminPassword(int min_length) {
  auto read = database::ReadSettings(database::SettingGroup::kAdminPassword);
  if (!read.ok()) platform::Fatal("Failed to read admin password:", read.error());
  if (!read.value().admin_password) {
    platform::Fatal("Failed to read admin password:",
                    platform::Error("ADMIN_PASSWORD is not set or empty"));
  }
  database::SettingText& text = *read.value().admin_password;
  // An empty path means that the variable itself held the password. CheckLength compares the
  // source with this exact "ADMIN_PASSWORD" to decide whether to name a file, so both spellings
  // must stay equal.
  AdminPassword password{std::move(text.value), text.path.empty()
                                                    ? std::string("ADMIN_PASSWORD")
                                                    : "ADMIN_PASSWORD_FILE \"" + text.path + "\""};
  CheckMinLength(password, min_length);
  CheckLength(password);
  return password;
}

AdminPassword GenerateAdminPassword(const std::string& file) {
  auto generated = utils::GeneratePassword();
  if (!generated.ok()) platform::Fatal("Failed to generate admin password:", generated.error());
  AdminPassword password{std::move(generated).value(), "ADMIN_PASSWORD_GENERATE_FILE"};
  // The newline belongs to the file alone: `password.value`, which the caller hashes, goes without
  // it.
  std::string line = password.value + "\n";
  const auto failed = platform::WriteNewSecretFile(file, line);
  // Wiped before the result is looked at, because FailToGenerate does not return and would leave
  // this second copy of the password in memory.
  platform::SecureWipe(line.data(), line.size());
  if (failed) FailToGenerate(file, *failed);
  return password;
}

void CheckGenerateFile(const std::string& file) {
  if (const auto unusable = platform::CheckNewSecretFile(file)) FailToGenerate(file, *unusable);
}

StoredHashVerdict CompareStoredHash(database::AdminAccount& account,
                                    const AdminPassword& password) {
  auto stored = account.ReadStoredHash();
  if (!stored.ok()) platform::Fatal("Failed to update admin password:", stored.error());
  // An error here means that the stored value could not be checked, which is not the same as a
  // mismatch: only a mismatch may lead to a replacement.
  auto matches = utils::CheckPassword(password.value, stored.value());
  if (!matches.ok()) {
    platform::Fatal(
        "Failed to update admin password:",
        platform::Error::Wrap("the stored password_hash is left as it is: ", matches.error()));
  }
  if (!matches.value()) return {true, 0};
  // No lower cost counts as 0, so a match then gives {false, 0} and the hash stays. A match stored
  // at a lower cost of 10 gives {true, 10}, while a mismatch has already returned {true, 0}.
  const int lower_cost = utils::LowerCost(stored.value()).value_or(0);
  return {lower_cost != 0, lower_cost};
}

// Needs an account that the lookup found, as its id is dereferenced for the reports.
void ReconcilePassword(database::AdminAccount& account, int min_length) {
  const AdminPassword adminPassword = ReadAdminPassword(min_length);
  // Must come before ReplaceStoredHash: it makes the account read and remember the stored hash and
  // key, which the update then uses to pick its row.
  const StoredHashVerdict verdict = CompareStoredHash(account, adminPassword);
  if (!verdict.replace) return ReportPasswordUnchanged(*account.existingID());
  // Hashing is slow by design, so it waits until the verdict asks for a new hash.
  auto hashedPassword = utils::HashPassword(adminPassword.value);
  if (!hashedPassword.ok()) platform::Fatal("Failed to hash password:", hashedPassword.error());
  auto replaced = account.ReplaceStoredHash(hashedPassword.value());
  if (!replaced.ok()) platform::Fatal("Failed to update admin password:", replaced.error());
  // The update matches on the hash read earlier as well as on the id. False means that the row no
  // longer held that hash or was gone, so another writer's change is not overwritten.
  if (!replaced.value()) {
    platform::Fatal("Failed to update admin password:",
                    platform::Error("the stored password_hash changed during the run, so "
                                    "nothing was written"));
  }
  ReportPasswordUpdated(*account.existingID(), verdict.lower_cost);
}

}  // namespace create_admin
