// Several runs started at once on an empty users table: the server's named lock lets
// one of them create the account and the others find it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/mysql_peer.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::CommandRun;
using test_support::Env;

constexpr int kRuns = 8;
const std::string kCreated = "Admin user created successfully with ID: ";
const std::string kFound = "Admin user already exists with ID: ";

class ConcurrentRuns : public test_support::AppDatabaseTest {
 protected:
  Env CreationEnv() const {
    Env env = BaseEnv();
    env["ADMIN_PASSWORD"] = "concurrent-Admin-pw";
    return env;
  }

  std::vector<CommandRun> RunAtOnce() {
    const Env env = CreationEnv();
    std::vector<std::future<CommandRun>> pending;
    for (int i = 0; i < kRuns; ++i) {
      pending.push_back(
          std::async(std::launch::async, [env] { return test_support::RunCreateAdmin(env); }));
    }
    std::vector<CommandRun> runs;
    for (auto& run : pending) runs.push_back(run.get());
    return runs;
  }

  static int Count(const std::vector<CommandRun>& runs, const std::string& prefix) {
    int count = 0;
    for (const auto& run : runs) {
      count += test_support::CountStartingWith(run.messages, prefix);
    }
    return count;
  }

  // The ids of the command's sessions on the server, and whether each waits for a lock.
  std::vector<std::vector<std::string>> CommandSessions() {
    return server_.Query(
        "SELECT ID, COALESCE(STATE, '') LIKE '%lock%' FROM information_schema.PROCESSLIST "
        "WHERE ID <> CONNECTION_ID() AND DB = '" +
        db_ + "' ORDER BY ID");
  }
};

TEST_F(ConcurrentRuns, OneCreatesAndTheOthersFindItWithOrWithoutAUniqueIndex) {
  for (const bool unique_index : {true, false}) {
    SCOPED_TRACE(unique_index ? "with the example table's unique index" : "without it");
    ASSERT_EQ(server_.Exec("DELETE FROM `" + db_ + "`.users"), "");
    if (!unique_index) {
      ASSERT_EQ(server_.Exec("ALTER TABLE `" + db_ + "`.users DROP INDEX users_email"), "");
    }
    const auto runs = RunAtOnce();
    EXPECT_EQ(Count(runs, kCreated), 1);
    EXPECT_EQ(Count(runs, kFound), kRuns - 1);
    for (const auto& run : runs) EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(Users().size(), 1u);
  }
}

TEST_F(ConcurrentRuns, ARunThatLosesItsLockWhileHashingLooksAgainBeforeInserting) {
  // No unique index: only the lock keeps a second account out.
  ASSERT_EQ(server_.Exec("ALTER TABLE `" + db_ + "`.users DROP INDEX users_email"), "");
  const Env env = CreationEnv();
  auto first = test_support::StartCreateAdmin(env);
  ASSERT_NE(first->ReadErrLine(test_support::kEventLimit).find(Connected()), std::string::npos);
  ASSERT_NE(AwaitAdminLockHolder(), "");  // looked up, now hashing with the lock held
  // Held there until the second run waits for the lock, however long that takes.
  first->Signal(SIGSTOP);
  const auto holder = CommandSessions();
  ASSERT_EQ(holder.size(), 1u);

  auto second = test_support::StartCreateAdmin(env);
  const bool second_waits = test_support::Eventually([&] {
    const auto sessions = CommandSessions();
    return sessions.size() == 2 && sessions[1][1] == "1";
  });
  ASSERT_TRUE(second_waits) << "the second run never waited for the lock";
  // The server drops the first run's session, and its lock: the second run goes on.
  ASSERT_EQ(server_.Exec("KILL CONNECTION " + holder[0][0]), "");
  first->Signal(SIGCONT);

  const std::vector<CommandRun> runs = {
      test_support::CheckRun(env, first->Wait(test_support::kEventLimit)),
      test_support::CheckRun(env, second->Wait(test_support::kEventLimit))};
  for (const auto& run : runs) EXPECT_EQ(run.exit_code, 0);
  // The second run created it; the first, locked out until then, found it.
  EXPECT_EQ(test_support::CountStartingWith(runs[0].messages, kFound), 1);
  EXPECT_EQ(test_support::CountStartingWith(runs[1].messages, kCreated), 1);
  ExpectOneCompleteAdminRow();
}

// Where no lock holds for everyone (a server that takes none, a Galera node or a
// multi-primary Group Replication member, whose locks hold on that server only), a
// unique key on users.email still keeps a second
// account out: without one a warning names the remedy, with one nothing is said.
TEST(NamedLocks, WhereNoLockHoldsForEveryoneTheRunGoesOnAndAMissingUniqueKeyIsSaid) {
  const std::string remedy =
      "add a unique key on users.email (ALTER TABLE users ADD UNIQUE INDEX users_email "
      "(email)) to keep a second one out";
  const std::vector<std::string> refusing = {
      "--lock-error", "1235:42000:This version of the peer doesn't yet support 'GET_LOCK'"};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"no named locks", refusing,
       "Warning: the server takes no named locks (Error 1235 (42000): This version of the peer "
       "doesn't yet support 'GET_LOCK'), so runs that start together may each create the admin "
       "user: " +
           remedy},
      {"a Galera node",
       {"--galera"},
       "Warning: this server is a Galera cluster node, whose named locks hold on that node "
       "only, so runs that start together on different nodes may each create the admin user: " +
           remedy},
      {"a multi-primary group member",
       {"--group-multi-primary"},
       "Warning: this server is a Group Replication member in multi-primary mode, whose named "
       "locks hold on that member only, so runs that start together on different members may "
       "each create the admin user: " +
           remedy},
      {"no named locks, a unique key", {refusing[0], refusing[1], "--unique-email"}, ""},
      {"a Galera node, a unique key", {"--galera", "--unique-email"}, ""},
      {"a multi-primary group member, a unique key",
       {"--group-multi-primary", "--unique-email"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--auth", "mysql_native_password"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    test_support::MysqlPeer peer(options);
    Env env = {{"DB_PORT", peer.port()}, {"ADMIN_PASSWORD", "peer-lock-Admin-pw"}};
    const CommandRun created = test_support::RunCreateAdmin(env);
    EXPECT_EQ(created.exit_code, 0);
    test_support::Lines expected = {"Successfully connected to MySQL database: quorlane"};
    if (!c.warning.empty()) expected.push_back(c.warning);
    expected.insert(expected.end(),
                    {"Admin user created successfully with ID: 1", "Email: admin@quorlane.com",
                     "Role: admin", "Database connection closed"});
    EXPECT_EQ(created.messages, expected);
    std::string synced;
    for (const auto& event : peer.Events()) {
      if (event.name() != "query") continue;
      const std::string sql = event.Str("sql");
      if (sql.starts_with("SET SESSION wsrep_sync_wait") ||
          sql.starts_with("SET SESSION group_replication_consistency")) {
        synced = sql;
      }
      // A lock refused is no lock to release.
      if (c.options[0] == "--lock-error") {
        EXPECT_FALSE(sql.starts_with("SELECT RELEASE_LOCK(")) << event.line;
      }
    }
    // On a cluster node or member the lookup under the lock waits for it to catch up.
    EXPECT_EQ(synced, c.options[0] == "--galera" ? "SET SESSION wsrep_sync_wait = 1"
                      : c.options[0] == "--group-multi-primary"
                          ? "SET SESSION group_replication_consistency = 'BEFORE'"
                          : "");
  }
}

// Any other refusal of the lock (a statement time limit, a killed query) leaves the
// lock to whoever holds it: the run ends before it could insert anything.
TEST(NamedLocks, AnyOtherErrorOfTheLockEndsTheRunBeforeTheInsert) {
  const std::string errors[] = {
      "1317:70100:Query execution was interrupted",
      "3024:HY000:Query execution was interrupted, maximum statement execution time exceeded",
      "1969:70100:Query execution was interrupted (max_statement_time exceeded)",
  };
  for (const auto& error : errors) {
    SCOPED_TRACE(error);
    test_support::MysqlPeer peer({"--auth", "mysql_native_password", "--lock-error", error});
    const CommandRun run = test_support::RunCreateAdmin(
        {{"DB_PORT", peer.port()}, {"ADMIN_PASSWORD", "peer-lock-Admin-pw"}});
    EXPECT_EQ(run.exit_code, 1);
    const auto parts = std::string_view(error);
    const std::string code(parts.substr(0, 4));
    const std::string sqlstate(parts.substr(5, 5));
    const std::string message(parts.substr(11));
    EXPECT_EQ(run.messages,
              (test_support::Lines{"Successfully connected to MySQL database: quorlane",
                                   "Failed to look up admin user:Error " + code + " (" + sqlstate +
                                       "): " + message}));
    for (const auto& event : peer.Events()) {
      if (event.name() == "prepare") {
        EXPECT_FALSE(event.Str("sql").starts_with("INSERT")) << event.line;
      }
    }
  }
}

// Any account may take the lock: a run that waited in vain names who holds it.
TEST(NamedLocks, ALockHeldTooLongNamesTheSessionThatHeldIt) {
  test_support::MysqlPeer peer({"--auth", "mysql_native_password", "--lock-held-by", "4242"});
  const CommandRun run = test_support::RunCreateAdmin(
      {{"DB_PORT", peer.port()}, {"ADMIN_PASSWORD", "peer-lock-Admin-pw"}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.messages, (test_support::Lines{
                              "Successfully connected to MySQL database: quorlane",
                              "Failed to look up admin user:the session with connection id "
                              "4242 held the lock \"create-admin:quorlane:5D4B3A2E\" for 60 s"}));

  // A run that waits for the database waits for the lock only within that.
  const CommandRun waiting = test_support::RunCreateAdmin({{"DB_PORT", peer.port()},
                                                           {"ADMIN_PASSWORD", "peer-lock-Admin-pw"},
                                                           {"DB_WAIT_SECONDS", "30"}});
  EXPECT_EQ(waiting.exit_code, 1);
  ASSERT_FALSE(waiting.messages.empty());
  EXPECT_TRUE(test_support::StartsWith(
      waiting.messages.back(),
      "Failed to look up admin user:the session with connection id 4242 held "
      "the lock \"create-admin:quorlane:5D4B3A2E\" for the "))
      << waiting.messages.back();
  EXPECT_TRUE(waiting.messages.back().ends_with(" s that were left of the wait (DB_WAIT_SECONDS)"))
      << waiting.messages.back();
}

// On a cluster whose members all take writes, two runs' inserts may meet at
// certification: the loser's commit is rolled back (Group Replication: 3101; 1180 with
// the engine's deadlock words), or refused by the unique key or a deadlock. The
// winner's account is then there: the loser looks again and reports it found.
TEST(ClusterConflicts, AnInsertThatLosesToAnotherMembersFindsItsAccount) {
  const std::string errors[] = {
      "3101:40000:Plugin instructed the server to rollback the current transaction.",
      "1180:HY000:Got error 149 - 'Lock deadlock; Retry transaction' during COMMIT",
      "1213:40001:Deadlock found when trying to get lock; try restarting transaction",
      "1062:23000:Duplicate entry 'admin@quorlane.com' for key 'users_email'",
  };
  for (const auto& error : errors) {
    SCOPED_TRACE(error);
    test_support::MysqlPeer peer({"--auth", "mysql_native_password", "--insert-error", error});
    const CommandRun run = test_support::RunCreateAdmin(
        {{"DB_PORT", peer.port()}, {"ADMIN_PASSWORD", "peer-conflict-Admin-pw"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.messages,
              (test_support::Lines{"Successfully connected to MySQL database: quorlane",
                                   "Admin user already exists with ID: 1",
                                   "Database connection closed"}));
  }
}

// A member that left its group (offline mode) takes no connection until it rejoins:
// waited for with DB_WAIT_SECONDS, in words an operator can act on without it.
TEST(ClusterConflicts, AMemberInOfflineModeIsWaitedFor) {
  const std::string offline = "6400:The server is currently in offline mode";
  const std::string words =
      "the server is in offline mode (a Group Replication member that left its group, or "
      "maintenance): Error 6400: The server is currently in offline mode";
  {
    test_support::MysqlPeer peer(
        {"--auth", "mysql_native_password", "--error-before-greeting", offline});
    const CommandRun run = test_support::RunCreateAdmin(
        {{"DB_PORT", peer.port()}, {"ADMIN_PASSWORD", "peer-offline-Admin-pw"}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages, test_support::Lines{test_support::kPingFailed + words});
  }
  {
    test_support::MysqlPeer peer({"--auth", "mysql_native_password", "--error-before-greeting",
                                  offline, "--error-connections", "2"});
    const CommandRun run =
        test_support::RunCreateAdmin({{"DB_PORT", peer.port()},
                                      {"DB_WAIT_SECONDS", "120"},
                                      {"ADMIN_PASSWORD", "peer-offline-Admin-pw"}});
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_TRUE(test_support::StartsWith(run.messages[0], "Waiting for the database, "));
    EXPECT_NE(run.messages[0].find(words), std::string::npos) << run.messages[0];
    EXPECT_EQ(test_support::CountStartingWith(run.messages, "Admin user created successfully"), 1);
  }
}

}  // namespace
