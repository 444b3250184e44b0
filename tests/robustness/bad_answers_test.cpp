// Broken answers from a scripted MySQL server: the command must end with a fatal line
// and never crash or hang. A lookup that breaks is not a sign that the account is
// absent: it is tried once more, and if that breaks too, nothing is created.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/mysql_peer.hpp"

namespace {

using test_support::CommandRun;
using test_support::kNameFailed;
using test_support::kPingFailed;
using test_support::StartsWith;

TEST(BadAnswers, EndWithAFatalLineNeverACrashOrHang) {
  struct Case {
    const char* malformation;
    int exit_code;
    std::string last_line;              // prefix
    const char* tls_mode = "DISABLED";  // REQUIRED: read by the command's own TLS check
  };

  const Case cases[] = {
      {"greeting_truncated", 1, kPingFailed},
      {"greeting_empty", 1, kPingFailed},
      {"greeting_empty", 1, kPingFailed + "malformed reply from the server", "REQUIRED"},
      {"huge_packet", 1, kPingFailed},
      {"database_name_null", 1, kNameFailed + "column 0 is NULL"},
      {"database_name_bad_columns", 1, kNameFailed + "malformed reply from the server"},
      {"insert_truncated_ok", 1, "Failed to create admin user:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.malformation) + " " + c.tls_mode);
    test_support::MysqlPeer peer({"--auth", "mysql_native_password", "--malform", c.malformation});
    const CommandRun run =
        test_support::RunCreateAdmin({{"DB_PORT", peer.port()},
                                      {"DB_SSL_MODE", c.tls_mode},
                                      {"ADMIN_PASSWORD", "bad-answers-Admin-pw"}});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_TRUE(StartsWith(run.messages.back(), c.last_line));
  }
}

// A lookup answer cut off inside its id is no proof that the account is absent: it
// must never lead to an insert. Connector/C 3.3 hands over an empty id, which the
// command takes for the malformed reply it is (and fails after one more try); 3.4
// reads past the end of the packet and hands over some number, so the command can
// only report that as the account it found.
TEST(BadAnswers, ALookupAnswerCutOffInsideItsIdNeverLeadsToAnInsert) {
  test_support::MysqlPeer peer(
      {"--auth", "mysql_native_password", "--malform", "lookup_truncated_row"});
  const CommandRun run = test_support::RunCreateAdmin(
      {{"DB_PORT", peer.port()}, {"ADMIN_PASSWORD", "bad-answers-Admin-pw"}});
  EXPECT_FALSE(run.timed_out);
  ASSERT_FALSE(run.messages.empty());
  const std::string& last = run.messages.back();
  if (run.exit_code == 1) {
    EXPECT_TRUE(StartsWith(last, "Failed to look up admin user:malformed reply"));
  } else {
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.messages.size(), 3u);
    EXPECT_TRUE(StartsWith(run.messages[1], "Admin user already exists with ID: "));
  }
  for (const auto& event : peer.Events()) {
    EXPECT_FALSE(event.name() == "execute" && event.Str("sql").starts_with("INSERT")) << event.line;
  }
}

// A server error of the connection class (SQLSTATE 08) means the session is out of
// step even when the link stays open: the lookup is repeated, and it, the lookup under
// the lock and the insert go over a new connection.
TEST(BadAnswers, AConnectionErrorFromTheServerRetiresTheSession) {
  test_support::MysqlPeer peer(
      {"--auth", "mysql_native_password", "--malform", "lookup_connection_error"});
  const CommandRun run = test_support::RunCreateAdmin(
      {{"DB_PORT", peer.port()}, {"ADMIN_PASSWORD", "bad-answers-Admin-pw"}});
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages.back(), "Database connection closed");
  std::vector<std::string> executions;  // "connection:statement"
  for (const auto& event : peer.Events()) {
    if (event.name() == "execute") {
      executions.push_back(event.Raw("connection") + ":" + event.Str("sql").substr(0, 6));
    }
  }
  EXPECT_EQ(executions, (std::vector<std::string>{"1:SELECT", "2:SELECT", "2:SELECT", "2:INSERT"}));
}

}  // namespace
