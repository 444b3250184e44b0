#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/command_run.hpp"
#include "tests/support/test_server.hpp"

namespace test_support {

inline constexpr char kAdminEmail[] = "admin@quorlane.com";

// A port on 127.0.0.1 that nothing listens on.
std::string ClosedPort();

// A fixture for runs of the command against a test server (by default the run's
// MariaDB server from Debian): each test gets an application database of its own,
// named after the test. A server the run could not have skips the test.
class AppDatabaseTest : public testing::Test {
 protected:
  explicit AppDatabaseTest(const std::string& state_file = CREATE_ADMIN_TEST_SERVER_STATE)
      : server_(state_file) {}

  void SetUp() override {
    if (!server_.skip_reason().empty()) GTEST_SKIP() << server_.skip_reason();
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    db_ = std::string("t_") + info->name();
    for (char& c : db_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    db_ = db_.substr(0, 64);
    server_.CreateAppDatabase(db_);
  }

  // Reaches the test server and this test's database.
  Env BaseEnv() const { return {{"DB_PORT", server_.port()}, {"DB_NAME", db_}, {"TZ", "UTC0"}}; }

  std::string Connected() const { return "Successfully connected to MySQL database: " + db_; }

  // id, name, email, password_hash, role, verified of every row, by id.
  std::vector<std::vector<std::string>> Users() {
    return server_.Query("SELECT id, name, email, password_hash, role, verified FROM `" + db_ +
                         "`.users ORDER BY id");
  }

  // The table holds exactly one row, and it is the complete administrator account.
  void ExpectOneCompleteAdminRow() {
    const auto users = Users();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0][1], "Admin User");
    EXPECT_EQ(users[0][2], kAdminEmail);
    EXPECT_EQ(users[0][3].size(), 60u);
    EXPECT_EQ(users[0][3].substr(0, 7), "$2a$14$");
    EXPECT_EQ(users[0][4], "admin");
    EXPECT_EQ(users[0][5], "1");
  }

  TestServer server_;
  std::string db_;
};

}  // namespace test_support
