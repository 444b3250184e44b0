// The command against a real three-member MySQL Group Replication group (MySQL 9,
// tests/fixtures/group-replication.sh), whose members each take any run, as behind a
// load balancer or MySQL Router: in multi-primary mode runs on different members make
// one administrator with the unique key and at most one per member without it; in
// single-primary mode a run through a secondary waits until that member becomes the
// primary.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"

namespace {

using test_support::CommandRun;
using test_support::Env;

const std::string kCreated = "Admin user created successfully with ID: ";
const std::string kFound = "Admin user already exists with ID: ";
const std::string kWaiting = "Waiting for the database, ";
const std::string kWarning =
    "Warning: this server is a Group Replication member in multi-primary mode, whose named "
    "locks hold on that member only, so runs that start together on different members may "
    "each create the admin user: add a unique key on users.email (ALTER TABLE users ADD "
    "UNIQUE INDEX users_email (email)) to keep a second one out";

std::string MemberState(int member) {
  return GROUP_SERVER_STATE + std::string("-") + std::to_string(member) + ".env";
}

// A test's own database, made through the first member (and so on every member), a
// connection to each member, and the group in multi-primary mode.
class GroupReplication : public test_support::AppDatabaseTest {
 protected:
  GroupReplication() : AppDatabaseTest(MemberState(1)) {}

  void SetUp() override {
    AppDatabaseTest::SetUp();
    if (IsSkipped()) return;
    for (int member = 2; member <= 3; ++member) {
      members_.push_back(std::make_unique<test_support::TestServer>(MemberState(member)));
    }
    // The test reads the table through member 1, where a row written through another
    // member is applied a moment later: its reads wait for every commit of the group.
    ASSERT_EQ(server_.Exec("SET SESSION group_replication_consistency = 'BEFORE'"), "");
    MultiPrimary();
  }

  void TearDown() override {
    if (!IsSkipped()) MultiPrimary();
  }

  void MultiPrimary() {
    if (server_.Query("SELECT @@group_replication_single_primary_mode")[0][0] == "1") {
      ASSERT_EQ(server_.Exec("SELECT group_replication_switch_to_multi_primary_mode()"), "");
    }
  }

  // The test server of member 1, 2 or 3.
  test_support::TestServer& Member(int member) {
    return member == 1 ? server_ : *members_[static_cast<std::size_t>(member - 2)];
  }

  std::string Uuid(int member) { return Member(member).Query("SELECT @@server_uuid")[0][0]; }

  Env MemberEnv(int member) {
    Env env = BaseEnv();
    env["DB_PORT"] = Member(member).port();
    env["ADMIN_PASSWORD"] = "group-Admin-pw";
    return env;
  }

  void DropUniqueKey() {
    ASSERT_EQ(server_.Exec("ALTER TABLE `" + db_ + "`.users DROP INDEX users_email"), "");
  }

  // Eight runs started together, spread over the three members.
  std::vector<CommandRun> RunTogether() {
    std::vector<std::future<CommandRun>> pending;
    for (int i = 0; i < 8; ++i) {
      const Env env = MemberEnv(i % 3 + 1);
      pending.push_back(
          std::async(std::launch::async, [env] { return test_support::RunCreateAdmin(env); }));
    }
    std::vector<CommandRun> runs;
    for (auto& future : pending) runs.push_back(future.get());
    return runs;
  }

  std::vector<std::unique_ptr<test_support::TestServer>> members_;
};

TEST_F(GroupReplication, RunsStartedTogetherOnDifferentMembersMakeOneAdministrator) {
  int created = 0;
  int found = 0;
  for (const CommandRun& run : RunTogether()) {
    EXPECT_EQ(run.exit_code, 0) << (run.messages.empty() ? "" : run.messages.back());
    created += test_support::CountStartingWith(run.messages, kCreated);
    found += test_support::CountStartingWith(run.messages, kFound);
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(found, 7);
  ExpectOneCompleteAdminRow();
}

// Without the unique key each member's lock holds back only the runs on that member:
// every run that takes the lock says so and names the remedy, and no member makes a
// second account.
TEST_F(GroupReplication, WithoutAUniqueKeyAWarningNamesTheRemedyAndNoMemberMakesTwo) {
  DropUniqueKey();
  int created = 0;
  for (const CommandRun& run : RunTogether()) {
    EXPECT_EQ(run.exit_code, 0) << (run.messages.empty() ? "" : run.messages.back());
    const int made = test_support::CountStartingWith(run.messages, kCreated);
    created += made;
    if (made == 1) {
      EXPECT_EQ(test_support::CountStartingWith(run.messages, kWarning), 1);
    }
  }
  EXPECT_GE(created, 1);
  EXPECT_LE(created, 3);
  EXPECT_EQ(Users().size(), static_cast<std::size_t>(created));
}

// In single-primary mode a secondary refuses writes as a read-only server does: a run
// that may wait does, and creates the account once its member is made the primary.
TEST_F(GroupReplication, ARunThroughASecondaryWaitsUntilItsMemberBecomesThePrimary) {
  ASSERT_EQ(
      server_.Exec("SELECT group_replication_switch_to_single_primary_mode('" + Uuid(1) + "')"),
      "");
  Env env = MemberEnv(2);
  env["DB_WAIT_SECONDS"] = "3600";
  auto child = test_support::StartCreateAdmin(env);
  const std::string line = child->ReadErrLineWith(kWaiting, test_support::kEventLimit);
  ASSERT_EQ(server_.Exec("SELECT group_replication_set_as_primary('" + Uuid(2) + "')"), "");
  EXPECT_NE(line.find("the server is read-only"), std::string::npos) << line;
  const CommandRun run = test_support::CheckRun(env, child->Wait(test_support::kEventLimit));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test_support::CountStartingWith(run.messages, kCreated), 1);
  ExpectOneCompleteAdminRow();
}

}  // namespace
