#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/command_run.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_server.hpp"

namespace test_support {

inline constexpr char kAdminEmail[] = "admin@quorlane.com";

// A fixture for runs of the command against a test server (by default the run's
// MariaDB server from Debian): each test gets an application database of its own,
// named after the test. A server the run could not have skips the test.
class AppDatabaseTest : public testing::Test {
 protected:
  explicit AppDatabaseTest(const std::string& state_file = MariaDbServerState())
      : server_(state_file) {}

  void SetUp() override {
    if (!server_.skip_reason().empty()) GTEST_SKIP() << server_.skip_reason();
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    db_ = std::string("t_") + info->name();
    // A parameterized test's name holds a '/' before its case.
    for (char& c : db_) {
      c = std::isalnum(static_cast<unsigned char>(c))
              ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
              : '_';
    }
    db_ = db_.substr(0, 64);
    server_.CreateAppDatabase(db_);
  }

  // Reaches the test server and this test's database.
  Env BaseEnv() const { return {{"DB_PORT", server_.port()}, {"DB_NAME", db_}, {"TZ", "UTC0"}}; }

  // BaseEnv with `overrides` over it.
  Env BaseEnvWith(const Env& overrides) const {
    Env env = BaseEnv();
    for (const auto& [key, value] : overrides) env[key] = value;
    return env;
  }

  std::string Connected() const { return "Successfully connected to MySQL database: " + db_; }

  // id, name, email, password_hash, role, verified of every row, by id.
  std::vector<std::vector<std::string>> Users() {
    return server_.Query("SELECT id, name, email, password_hash, role, verified FROM `" + db_ +
                         "`.users ORDER BY id");
  }

  // The account as another tool left it, with `hash` as its password_hash.
  void StoreAccount(const std::string& hash) {
    ASSERT_EQ(server_.Exec("INSERT INTO `" + db_ +
                           "`.users (name, email, password_hash, role, verified) VALUES ('Admin "
                           "User', '" +
                           kAdminEmail + "', '" + hash + "', 'admin', true)"),
              "");
  }

  // Creates `user`@'%' anew, logging in as `identified` says ("IDENTIFIED BY '...'"
  // and any REQUIRE clause), with `grants` on this test's users table alone.
  void CreateAccount(const std::string& user, const std::string& identified,
                     const std::string& grants = "SELECT, INSERT") {
    const std::string account = "'" + user + "'@'%'";
    ASSERT_EQ(server_.Exec("DROP USER IF EXISTS " + account), "");
    ASSERT_EQ(server_.Exec("CREATE USER " + account + " " + identified), "");
    ASSERT_EQ(server_.Exec("GRANT " + grants + " ON `" + db_ + "`.users TO " + account), "");
  }

  // The server's login plugin `name` from library `soname`, installed where it is not.
  void InstallPlugin(const std::string& name, const std::string& soname) {
    if (server_.Query("SELECT 1 FROM information_schema.PLUGINS WHERE PLUGIN_NAME = '" + name + "'")
            .empty()) {
      ASSERT_EQ(server_.Exec("INSTALL SONAME '" + soname + "'"), "");
    }
  }

  // `row`, as Users gives it, is the complete administrator account.
  static void ExpectCompleteAdminRow(const std::vector<std::string>& row) {
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ(row[1], "Admin User");
    EXPECT_EQ(row[2], kAdminEmail);
    EXPECT_TRUE(std::regex_match(row[3], std::regex(R"(^\$2a\$14\$[./A-Za-z0-9]{53}$)"))) << row[3];
    EXPECT_EQ(row[4], "admin");
    EXPECT_EQ(row[5], "1");
  }

  // The connection id of the session that holds the command's named lock on this
  // test's database, once one does; "" if none does within kEventLimit. A run takes
  // the lock, looks once more and then hashes the password with it held.
  std::string AwaitAdminLockHolder() {
    const std::string name =
        "CONCAT('create-admin:', LEFT('" + db_ + "', 42), ':', HEX(CRC32('" + db_ + "')))";
    std::string holder;
    Eventually([&] {
      const auto rows = server_.Query("SELECT IS_USED_LOCK(" + name + ")");
      holder = rows.empty() || rows[0][0] == "NULL" ? "" : rows[0][0];
      return !holder.empty();
    });
    return holder;
  }

  // The table holds exactly one row, and it is the complete administrator account.
  void ExpectOneCompleteAdminRow() {
    const auto users = Users();
    ASSERT_EQ(users.size(), 1u);
    ExpectCompleteAdminRow(users[0]);
  }

  TestServer server_;
  std::string db_;
};

}  // namespace test_support
