/*
 * Turns the outcome of a run into log lines, pairing the main sentences with an event name and
 * fields for programs to read. The functions check nothing themselves: callers report once the
 * step in question has succeeded. The real update and its dry-run forecast share ReportReplaced,
 * so both explain a lower cost in the same words. Passwords and hashes are not passed in, only
 * ids, costs and file paths.
 */
#include "cmd/create-admin/reports.hpp"

#include "database/admin_account.hpp"
#include "platform/log/log.hpp"
#include "utils/auth.hpp"

namespace create_admin {
namespace {

// A replaced hash's line, `prefix` and the account's id, then why where it matched at
// a lower cost; and its fields.
void ReportReplaced(const std::string& prefix, const std::string& suffix, const char* event,
                    const std::string& id, int lower_cost) {
  std::string line = prefix + id;
  platform::LogFields fields = {{"event", event}, {"id", id}};
  // 0 means that the password itself differed, so neither the explanation nor the `stored_cost`
  // field appears. With 10, the line says the hash matched at cost 10 and the field holds "10".
  if (lower_cost != 0) {
    line += " (the stored hash matched, but at cost " + std::to_string(lower_cost) +
            "; now at cost " + std::to_string(utils::kPasswordHashCost) + ")";
    fields.emplace_back("stored_cost", std::to_string(lower_cost));
  }
  platform::Log(line + suffix, fields);
}

}  // namespace

void ReportFound(const std::string& id, const std::string& generate_file) {
  platform::Log("Admin user already exists with ID: " + id,
                {{"event", "admin_found"}, {"id", id}, {"email", database::adminEmail}});
  // A path here means that generation was asked for, so the operator learns not to expect a
  // password in that file.
  if (!generate_file.empty()) {
    platform::Log("No admin password was generated: the admin user exists",
                  {{"event", "admin_password_not_generated"}});
  }
}

void ReportCreated(const std::string& id, const std::string& generate_file) {
  platform::Log(
      "Admin user created successfully with ID: " + id,
      {{"event", "admin_created"}, {"id", id}, {"email", database::adminEmail}, {"role", "admin"}});
  // These two lines carry no fields: the event above already holds the email and role.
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

void ReportPasswordUpdated(const std::string& id, int lower_cost) {
  ReportReplaced("Admin password updated for ID: ", "", "admin_password_updated", id, lower_cost);
}

// The suffix holds only if the caller has had the server prepare the update first, as the dry run
// does through CheckReplace.
void ReportPasswordWouldBeUpdated(const std::string& id, int lower_cost) {
  ReportReplaced("Dry run: the admin password would be updated for ID: ",
                 "; the server accepts the update (prepared, not executed)",
                 "dry_run_admin_password_would_be_updated", id, lower_cost);
}

}  // namespace create_admin
