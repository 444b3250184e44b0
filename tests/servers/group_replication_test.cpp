// The command against a real three-member MySQL Group Replication group (MySQL 9,
// tests/fixtures/group-replication.sh), whose members each take any run, as behind a
// load balancer or MySQL Router: in multi-primary mode runs on different members make
// one administrator with the unique key, also when their inserts meet at
// certification, and at most one per member without it, and a member that has not
// applied the last commit waits for it before it looks; a member in offline mode is
// waited for; in single-primary mode a run through a secondary waits until that
// member becomes the primary, and an insert on a primary without a majority ends
// within the wait.

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/eventually.hpp"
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

// Member `member`'s server process stopped while this lives, and going on after it: to
// the others, a member that stopped answering.
class StoppedMember {
 public:
  explicit StoppedMember(int member)
      : pid_(std::stoi(test_support::StateValue(MemberState(member), "PID"))) {
    kill(pid_, SIGSTOP);
  }
  ~StoppedMember() { kill(pid_, SIGCONT); }
  StoppedMember(const StoppedMember&) = delete;
  StoppedMember& operator=(const StoppedMember&) = delete;

 private:
  pid_t pid_;
};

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
    // The other members have the test's table before the test starts.
    for (int member = 2; member <= 3; ++member) ASSERT_NO_FATAL_FAILURE(AwaitGroupCommits(member));
    MultiPrimary();
  }

  // The group as the next test expects it, however this one ended.
  void TearDown() override {
    if (IsSkipped()) return;
    for (int member = 1; member <= 3; ++member) {
      EXPECT_EQ(Member(member).Exec("SET GLOBAL group_replication_consistency = DEFAULT"), "");
      EXPECT_EQ(Member(member).Exec("SET GLOBAL offline_mode = OFF"), "");
    }
    EXPECT_TRUE(AllOnline()) << "the group did not have all three members online again";
    MultiPrimary();
  }

  // Whether member 1 sees all three members online within kEventLimit.
  bool AllOnline() {
    return test_support::Eventually([&] {
      return server_.Query(
                 "SELECT COUNT(*) FROM performance_schema.replication_group_members "
                 "WHERE MEMBER_STATE = 'ONLINE'")[0][0] == "3";
    });
  }

  // Returns once member `member` has applied what the group committed before (the
  // test's table, an account made through member 1): its session waits for that once.
  void AwaitGroupCommits(int member) {
    ASSERT_EQ(Member(member).Exec("SET SESSION group_replication_consistency = 'BEFORE'"), "");
    ASSERT_EQ(Member(member).Query("SELECT COUNT(*) FROM `" + db_ + "`.users").size(), 1u);
    ASSERT_EQ(Member(member).Exec("SET SESSION group_replication_consistency = DEFAULT"), "");
  }

  // Holds member `member`'s applier back: its session reads the users table under a
  // read lock, which the group's writes to it wait for, as any local insert there does.
  // The session itself must not wait for the group (its default waits on a new
  // primary).
  void HoldUsers(int member) {
    ASSERT_EQ(Member(member).Exec("SET SESSION group_replication_consistency = 'EVENTUAL'"), "");
    ASSERT_EQ(Member(member).Exec("LOCK TABLES `" + db_ + "`.users READ"), "");
  }

  void ReleaseUsers(int member) { ASSERT_EQ(Member(member).Exec("UNLOCK TABLES"), ""); }

  // Whether a statement of the command's on member `member` that starts with `sql` is
  // held back: it has been running for a second, where one that is answered takes a
  // few milliseconds. The command's statements with parameters are prepared ones
  // (Execute).
  bool AwaitHeldStatement(int member, const std::string& sql = "") {
    return test_support::Eventually([&] {
      return !Member(member)
                  .Query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + db_ +
                         "' AND COMMAND IN ('Query', 'Execute') AND TIME >= 1 AND INFO LIKE '" +
                         sql + "%'")
                  .empty();
    });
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

  // The group in single-primary mode with member `member` as its primary.
  void SinglePrimary(int member) {
    ASSERT_EQ(server_.Exec("SELECT group_replication_switch_to_single_primary_mode('" +
                           Uuid(member) + "')"),
              "");
  }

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

  // How many of `runs` created the account, and how many found it; each must succeed.
  static std::pair<int, int> CreatedAndFound(const std::vector<CommandRun>& runs) {
    int created = 0;
    int found = 0;
    for (const CommandRun& run : runs) {
      EXPECT_EQ(run.exit_code, 0) << (run.messages.empty() ? "" : run.messages.back());
      created += test_support::CountStartingWith(run.messages, kCreated);
      found += test_support::CountStartingWith(run.messages, kFound);
    }
    return {created, found};
  }

  std::vector<std::unique_ptr<test_support::TestServer>> members_;
};

TEST_F(GroupReplication, RunsStartedTogetherOnDifferentMembersMakeOneAdministrator) {
  const auto [created, found] = CreatedAndFound(RunTogether());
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

// Without the unique key only the lookup can keep a second account out: on a member that
// has not applied the first run's commit yet (its own reads set not to wait for the
// group), it must wait until it has.
TEST_F(GroupReplication, ALaggingMemberAppliesTheLastCommitBeforeTheLookupAnswers) {
  DropUniqueKey();
  ASSERT_EQ(Member(2).Exec("SET GLOBAL group_replication_consistency = 'EVENTUAL'"), "");
  ASSERT_NO_FATAL_FAILURE(HoldUsers(2));
  const CommandRun first = test_support::RunCreateAdmin(MemberEnv(1));
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(test_support::CountStartingWith(first.messages, kCreated), 1);
  // Not there yet on member 2: the hold holds.
  EXPECT_EQ(Member(2).Query("SELECT COUNT(*) FROM `" + db_ + "`.users")[0][0], "0");
  auto second = test_support::StartCreateAdmin(MemberEnv(2));
  const bool held = AwaitHeldStatement(2);
  ReleaseUsers(2);
  EXPECT_TRUE(held) << "the second run never waited for member 2 to catch up";
  const CommandRun run =
      test_support::CheckRun(MemberEnv(2), second->Wait(test_support::kEventLimit));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test_support::CountStartingWith(run.messages, kFound), 1);
  ExpectOneCompleteAdminRow();
}

// Two runs on two members whose inserts are held until both are sent, then let go
// together: they meet at the group's certification (or one finds the other's row), and
// the one that loses looks again and finds the account.
TEST_F(GroupReplication, InsertsThatMeetAtCertificationMakeOneAdministrator) {
  ASSERT_NO_FATAL_FAILURE(HoldUsers(2));
  ASSERT_NO_FATAL_FAILURE(HoldUsers(3));
  auto on_two = test_support::StartCreateAdmin(MemberEnv(2));
  auto on_three = test_support::StartCreateAdmin(MemberEnv(3));
  const bool held = AwaitHeldStatement(2, "INSERT") && AwaitHeldStatement(3, "INSERT");
  ReleaseUsers(2);
  ReleaseUsers(3);
  EXPECT_TRUE(held) << "the two inserts were never both waiting";
  std::vector<CommandRun> runs;
  for (auto* run : {&on_two, &on_three}) {
    runs.push_back(test_support::CheckRun(MemberEnv(2), (*run)->Wait(test_support::kEventLimit)));
  }
  const auto [created, found] = CreatedAndFound(runs);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(found, 1);
  ExpectOneCompleteAdminRow();
}

// A member in offline mode (what a member that left its group on failure turns to, or
// an operator's maintenance) refuses every account without the right to connect
// anyway: said in words to act on, and waited for.
TEST_F(GroupReplication, AMemberInOfflineModeIsWaitedForUntilItTakesConnectionsAgain) {
  CreateAccount("group_app", "IDENTIFIED BY 'group-app-pw'");
  ASSERT_NO_FATAL_FAILURE(AwaitGroupCommits(2));
  Env env = MemberEnv(2);
  env["DB_USER"] = "group_app";
  env["DB_PASSWORD"] = "group-app-pw";
  ASSERT_EQ(Member(2).Exec("SET GLOBAL offline_mode = ON"), "");
  const CommandRun once = test_support::RunCreateAdmin(env);
  env["DB_WAIT_SECONDS"] = "3600";
  auto child = test_support::StartCreateAdmin(env);
  const std::string line = child->ReadErrLineWith(kWaiting, test_support::kEventLimit);
  ASSERT_EQ(Member(2).Exec("SET GLOBAL offline_mode = OFF"), "");
  EXPECT_EQ(once.exit_code, 1);
  ASSERT_EQ(once.messages.size(), 1u);
  EXPECT_NE(once.messages[0].find("failed to ping database: the server is in offline mode (a "
                                  "Group Replication member that left its group, or "
                                  "maintenance): Error "),
            std::string::npos)
      << once.messages[0];
  EXPECT_NE(line.find("the server is in offline mode"), std::string::npos) << line;
  const CommandRun run = test_support::CheckRun(env, child->Wait(test_support::kEventLimit));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test_support::CountStartingWith(run.messages, kCreated), 1);
  ExpectOneCompleteAdminRow();
}

// A primary whose two secondaries stopped answering has no majority: its commit waits
// for them with no end of its own. A run that may wait ends when its wait does, naming
// the statement it waited for; the insert the server still holds commits once the
// others are back, and a later run finds it: one account.
TEST_F(GroupReplication, AnInsertOnAPrimaryWithoutAMajorityEndsWithinTheWaitAndCommitsOnce) {
  SinglePrimary(1);
  Env env = MemberEnv(1);
  env["DB_WAIT_SECONDS"] = "10";
  CommandRun cut_short;
  {
    const StoppedMember second(2);
    const StoppedMember third(3);
    cut_short = test_support::RunCreateAdmin(env);
  }
  EXPECT_EQ(cut_short.exit_code, 1);
  ASSERT_FALSE(cut_short.messages.empty());
  EXPECT_NE(cut_short.messages.back().find(
                "no answer from the server to \"INSERT INTO users (name, email, password_hash, "
                "role, verified) VALUES (?, ?, ?, 'admin', true)\" by the end of the wait "
                "(DB_WAIT_SECONDS)"),
            std::string::npos)
      << cut_short.messages.back();
  ASSERT_TRUE(AllOnline()) << "the stopped members did not come back";
  env.erase("DB_WAIT_SECONDS");
  const CommandRun later = test_support::RunCreateAdmin(env);
  EXPECT_EQ(later.exit_code, 0);
  EXPECT_EQ(test_support::CountStartingWith(later.messages, kFound), 1);
  ExpectOneCompleteAdminRow();
}

// In single-primary mode a secondary refuses writes as a read-only server does: a run
// that may wait does, and creates the account once its member is made the primary.
TEST_F(GroupReplication, ARunThroughASecondaryWaitsUntilItsMemberBecomesThePrimary) {
  SinglePrimary(1);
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
