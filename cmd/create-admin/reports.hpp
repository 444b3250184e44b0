#pragma once

#include <string>

// The lines that report what a run found or did, in the text and the JSON form alike.
namespace create_admin {

// The account found by the lookup; where a password was to be generated
// (`generate_file` not empty), that none was.
void ReportFound(const std::string& id, const std::string& generate_file);

// The account created; where its password was generated, the file that holds it.
void ReportCreated(const std::string& id, const std::string& generate_file);

// With reconcile: the found account's password left as it is.
void ReportPasswordUnchanged(const std::string& id);

// With reconcile: the found account's password replaced, or for a run that writes
// nothing, that it would be and that the server accepts the update; where the stored
// hash matched at a lower cost (`lower_cost`, else 0), saying so.
void ReportPasswordUpdated(const std::string& id, int lower_cost);
void ReportPasswordWouldBeUpdated(const std::string& id, int lower_cost);

}  // namespace create_admin
