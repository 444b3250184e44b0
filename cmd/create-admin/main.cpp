#include <cstdint>
#include <exception>
#include <string>

#include "database/database.hpp"
#include "platform/log.hpp"
#include "platform/process_start.hpp"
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

void createAdminUser() {
  if (auto error = database::InitDatabase()) {
    platform::Fatal("Failed to initialize database:", *error);
  }
  ScopeGuard closeDatabase([] { database::CloseDatabase(); });

  const platform::mysql::Param email[] = {std::string_view(adminEmail)};
  auto row = database::DB->QueryRow("SELECT id FROM users WHERE email = ?", email);
  if (row.ok()) {
    // Any failure of the lookup, "no rows" or another, leads on to creation.
    auto existingID = row.value().Int64(0);
    if (existingID.ok()) {
      platform::Log("Admin user already exists with ID: " + std::to_string(existingID.value()));
      return;
    }
  }

  auto readPassword = database::getEnv("ADMIN_PASSWORD", "");
  if (!readPassword.ok()) platform::Fatal("Failed to read admin password:", readPassword.error());
  std::string adminPassword = std::move(readPassword).value();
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

  // A failure to read the generated id is not worth failing a created account for.
  auto inserted = result.value().LastInsertId();
  const std::int64_t adminID = inserted.ok() ? inserted.value() : 0;
  platform::Log("Admin user created successfully with ID: " + std::to_string(adminID));
  platform::Log(std::string("Email: ") + adminEmail);
  platform::Log("Role: admin");
}

}  // namespace

int main() {
  platform::PrepareProcess();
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
