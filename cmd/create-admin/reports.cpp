#include "cmd/create-admin/reports.hpp"

#include "database/admin_account.hpp"
#include "platform/log/log.hpp"

namespace create_admin {

void ReportFound(const std::string& id, const std::string& generate_file) {
  platform::Log("Admin user already exists with ID: " + id,
                {{"event", "admin_found"}, {"id", id}, {"email", database::adminEmail}});
  if (!generate_file.empty()) {
    platform::Log("No admin password was generated: the admin user exists",
                  {{"event", "admin_password_not_generated"}});
  }
}

void ReportCreated(const std::string& id, const std::string& generate_file) {
  platform::Log(
      "Admin user created successfully with ID: " + id,
      {{"event", "admin_created"}, {"id", id}, {"email", database::adminEmail}, {"role", "admin"}});
  platform::Log(std::string("Email: ") + database::adminEmail);
  platform::Log("Role: admin");
  if (!generate_file.empty()) {
    platform::Log("Generated admin password written to " + generate_file +
                      ": read it once, then delete the file",
                  {{"event", "admin_password_generated"}, {"file", generate_file}});
  }
}

void ReportPasswordUnchanged(const std::string& id) {
  platform::Log("Admin password unchanged: the stored hash matches",
                {{"event", "admin_password_unchanged"}, {"id", id}});
}

}  // namespace create_admin
