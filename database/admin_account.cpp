#include "database/admin_account.hpp"

#include "database/admin_lock.hpp"
#include "database/database.hpp"
#include "platform/log.hpp"

namespace database {
namespace {

using platform::mysql::Param;
using platform::mysql::Session;

constexpr char kLookupStatement[] = "SELECT id FROM users WHERE email = ?";
constexpr char kInsertStatement[] =
    "INSERT INTO users (name, email, password_hash, role, verified) "
    "VALUES (?, ?, ?, 'admin', true)";

bool LinkFailed(const platform::Error& error) {
  return error.kind() == platform::ErrorKind::kBrokenLink ||
         error.kind() == platform::ErrorKind::kUnavailable;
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

// Runs a statement that writes, and reports success only once what it wrote is
// committed. Autocommit is on in every session, but a transaction that the server
// opened for it (init_connect = 'START TRANSACTION') outlives that: it is committed
// here, and one that cannot be (an XA transaction) is an error.
platform::Result<platform::mysql::ExecResult> ExecCommitted(Session& session, const char* sql,
                                                            std::span<const Param> params) {
  auto result = session.Exec(sql, params);
  if (!result.ok() || !session.InTransaction()) return result;
  auto committed = session.Exec("COMMIT", {});
  if (!committed.ok()) return committed.error();
  if (session.InTransaction()) {
    return platform::Error("the server keeps the session in a transaction, so nothing is committed");
  }
  return result;
}

}  // namespace

platform::Result<AdminAccount> AdminAccount::LockAndLookUp() {
  static bool refusal_said = false;
  const Param email[] = {std::string_view(adminEmail)};
  std::optional<platform::Error> failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto conn = DB->Take();
    if (!conn.ok()) {
      failure = conn.error();
      if (LinkFailed(*failure)) continue;
      return *failure;
    }
    auto lock = LockAdmin(*conn.value());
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
    if (!row.ok() && !ProvesAbsent(row.error())) return row.error();
    std::optional<std::string> existing;
    // A row came back: the account exists, whatever the type of its id.
    if (row.ok()) existing = IdOf(row.value());
    return AdminAccount(std::move(conn).value(), lock.value().held, std::move(existing));
  }
  return *failure;
}

bool AdminAccount::StillLocked() const { return conn_->StillConnected(); }

platform::Result<std::string> AdminAccount::Insert(const std::string& hashedPassword) {
  const Param values[] = {std::string_view(adminName), std::string_view(adminEmail),
                          std::string_view(hashedPassword)};
  auto result = ExecCommitted(*conn_, kInsertStatement, values);
  if (!result.ok()) return result.error();
  // A key the server fills without an auto-increment counter (a UUID default)
  // generates no insert id: the row is then read back. Creating the account does not
  // fail over its report.
  if (result.value().LastInsertId() != 0) return std::to_string(result.value().LastInsertId());
  const Param email[] = {std::string_view(adminEmail)};
  auto row = conn_->QueryRow(kLookupStatement, email);
  return row.ok() ? IdOf(row.value()) : std::string("unknown");
}

void AdminAccount::Unlock() {
  if (locked_) UnlockAdmin(*conn_);
  locked_ = false;
}

}  // namespace database
