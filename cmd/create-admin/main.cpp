#include <exception>
#include <string>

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

// Looks the account up. A SELECT is safe to repeat, so a lookup whose link broke is
// tried once more, on a new connection (the pool drops the broken one).
platform::Result<platform::mysql::Row> LookUpAdmin() {
  const platform::mysql::Param email[] = {std::string_view(adminEmail)};
  auto row = database::DB->QueryRow(kLookupStatement, email);
  if (!row.ok() && (row.error().kind() == platform::ErrorKind::kBrokenLink ||
                    row.error().kind() == platform::ErrorKind::kUnavailable)) {
    row = database::DB->QueryRow(kLookupStatement, email);
  }
  return row;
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

// The id the server generated for the new row. A key the server fills without an
// auto-increment counter (a UUID default) generates no insert id: the row is then
// read back. Creating the account does not fail over its report.
std::string CreatedId(const platform::mysql::ExecResult& result) {
  if (result.LastInsertId() != 0) return std::to_string(result.LastInsertId());
  auto row = LookUpAdmin();
  return row.ok() ? IdOf(row.value()) : "unknown";
}

void createAdminUser() {
  if (auto error = database::InitDatabase()) {
    platform::Fatal("Failed to initialize database:", *error);
  }
  ScopeGuard close_database([] { database::CloseDatabase(); });

  auto row = LookUpAdmin();
  if (row.ok()) {
    // A row came back: the account exists, whatever the type of its id.
    platform::Log("Admin user already exists with ID: " + IdOf(row.value()));
    return;
  }
  if (!ProvesAbsent(row.error())) platform::Fatal("Failed to look up admin user:", row.error());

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

  const platform::mysql::Param values[] = {std::string_view(adminName),
                                           std::string_view(adminEmail),
                                           std::string_view(hashedPassword.value())};
  auto result = database::DB->Exec(
      "INSERT INTO users (name, email, password_hash, role, verified) "
      "VALUES (?, ?, ?, 'admin', true)",
      values);
  if (!result.ok()) {
    platform::Fatal("Failed to create admin user:", result.error());
  }

  platform::Log("Admin user created successfully with ID: " + CreatedId(result.value()));
  platform::Log(std::string("Email: ") + adminEmail);
  platform::Log("Role: admin");
}

}  // namespace

int main() {
  if (auto error = platform::PrepareProcess()) platform::Fatal("Failed to start:", *error);
  try {
    createAdminUser();
  } catch (const std::exception& failure) {
    // Reached after unwinding, so the database guard has already closed the handle.
    platform::Fatal("Unexpected failure:", platform::Error(failure.what()));
  } catch (...) {
    platform::Fatal("Unexpected failure:unknown exception");
  }
  return 0;
}
