// The command against a real three-node MariaDB Galera cluster (Debian 12's MariaDB
// with galera-4, tests/fixtures/galera-cluster.sh), whose nodes each take any run, as
// behind a load balancer: runs on different nodes make one administrator, a node that
// has not applied the last commit yet waits for it before it looks, and one that
// cannot catch up in time or is cut off from the others is waited for.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/expect.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::CommandRun;
using test_support::Env;

const std::string kCreated = "Admin user created successfully with ID: ";
const std::string kFound = "Admin user already exists with ID: ";
const std::string kWaiting = "Waiting for the database, ";

std::string NodeState(int node) {
  return GALERA_SERVER_STATE + std::string("-") + std::to_string(node) + ".env";
}

// A test's own database, made through the first node (and so on every node), and a
// connection to each node.
class GaleraCluster : public test_support::AppDatabaseTest {
 protected:
  GaleraCluster() : AppDatabaseTest(NodeState(1)) {}

  void SetUp() override {
    AppDatabaseTest::SetUp();
    if (IsSkipped()) return;
    for (int node = 2; node <= 3; ++node) {
      nodes_.push_back(std::make_unique<test_support::TestServer>(NodeState(node)));
    }
    // The test reads the table through node 1, where a row written through another
    // node is applied a moment later: its reads wait for every commit of the cluster.
    ASSERT_EQ(server_.Exec("SET SESSION wsrep_sync_wait = 1"), "");
    // The other nodes have the test's table before the test starts: their sessions wait
    // once for what the cluster committed before.
    for (int node = 2; node <= 3; ++node) {
      ASSERT_EQ(Node(node).Exec("SET SESSION wsrep_sync_wait = 1"), "");
      ASSERT_EQ(Node(node).Query("SELECT COUNT(*) FROM `" + db_ + "`.users").size(), 1u);
      ASSERT_EQ(Node(node).Exec("SET SESSION wsrep_sync_wait = 0"), "");
    }
  }

  // The test server of node 1, 2 or 3.
  test_support::TestServer& Node(int node) {
    return node == 1 ? server_ : *nodes_[static_cast<std::size_t>(node - 2)];
  }

  Env NodeEnv(int node) {
    Env env = BaseEnv();
    env["DB_PORT"] = Node(node).port();
    env["ADMIN_PASSWORD"] = "cluster-Admin-pw";
    return env;
  }

  void DropUniqueKey() {
    ASSERT_EQ(server_.Exec("ALTER TABLE `" + db_ + "`.users DROP INDEX users_email"), "");
  }

  std::string Status(int node, const std::string& name) {
    const auto rows = Node(node).Query("SHOW GLOBAL STATUS LIKE '" + name + "'");
    return rows.empty() ? "" : rows[0][1];
  }

  // Whether node `node`'s status `name` reads `value` within kEventLimit.
  bool AwaitStatus(int node, const std::string& name, const std::string& value) {
    return test_support::Eventually([&] { return Status(node, name) == value; });
  }

  // Whether a statement of the command's on node `node` is held back until the node
  // has caught up (the first after it asked for that is the lock's): it has been
  // running for a second, where one that is answered takes a few milliseconds.
  bool AwaitHeldStatement(int node) {
    return test_support::Eventually([&] {
      return !Node(node)
                  .Query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + db_ +
                         "' AND COMMAND = 'Query' AND TIME_MS > 1000")
                  .empty();
    });
  }

  std::vector<std::unique_ptr<test_support::TestServer>> nodes_;
};

TEST_F(GaleraCluster, RunsStartedTogetherOnDifferentNodesMakeOneAdministrator) {
  std::vector<std::future<CommandRun>> pending;
  for (int i = 0; i < 8; ++i) {
    const Env env = NodeEnv(i % 3 + 1);
    pending.push_back(
        std::async(std::launch::async, [env] { return test_support::RunCreateAdmin(env); }));
  }
  int created = 0;
  int found = 0;
  for (auto& future : pending) {
    const CommandRun run = future.get();
    EXPECT_EQ(run.exit_code, 0) << (run.messages.empty() ? "" : run.messages.back());
    created += test_support::CountStartingWith(run.messages, kCreated);
    found += test_support::CountStartingWith(run.messages, kFound);
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(found, 7);
  ExpectOneCompleteAdminRow();
}

// Without a unique key only the lookup can keep a second account out: on a node that
// has not applied the first run's commit yet, it must wait until it has.
TEST_F(GaleraCluster, ANodeBehindTheOthersAppliesTheLastCommitBeforeTheLookupAnswers) {
  DropUniqueKey();
  // The second node's applier is held back while the first node creates the account.
  ASSERT_EQ(Node(2).Exec("FLUSH TABLES WITH READ LOCK"), "");
  const CommandRun first = test_support::RunCreateAdmin(NodeEnv(1));
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(test_support::CountStartingWith(first.messages, kCreated), 1);
  auto second = test_support::StartCreateAdmin(NodeEnv(2));
  const bool held = AwaitHeldStatement(2);
  ASSERT_EQ(Node(2).Exec("UNLOCK TABLES"), "");
  EXPECT_TRUE(held) << "the second run never waited for node 2 to catch up";
  const CommandRun run =
      test_support::CheckRun(NodeEnv(2), second->Wait(test_support::kEventLimit));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test_support::CountStartingWith(run.messages, kFound), 1);
  ExpectOneCompleteAdminRow();
}

TEST_F(GaleraCluster, WithoutAUniqueKeyAWarningNamesTheRemedy) {
  DropUniqueKey();
  const std::string warning =
      "Warning: this server is a Galera cluster node, whose named locks hold on that node "
      "only, so runs that start together on different nodes may each create the admin "
      "user: add a unique key on users.email (ALTER TABLE users ADD UNIQUE INDEX "
      "users_email (email)) to keep a second one out";
  // A dry run gives the same warning, and creates nothing.
  Env dry = NodeEnv(3);
  dry["DRY_RUN"] = "1";
  const CommandRun checked = test_support::RunCreateAdmin(dry);
  EXPECT_EQ(checked.exit_code, 0);
  ASSERT_EQ(checked.messages.size(), 5u);
  EXPECT_EQ(checked.messages[1], warning);
  EXPECT_TRUE(Users().empty());

  const CommandRun run = test_support::RunCreateAdmin(NodeEnv(3));
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.messages.size(), 6u);
  EXPECT_EQ(run.messages[1], warning);
  // Each node counts its ids in its own steps: node 3 gave 3.
  const auto users = Users();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(run.messages[2], kCreated + users[0][0]);
  ExpectOneCompleteAdminRow();
}

// A node whose wait for the cluster's last commits (the lookup's causal read) ends
// before it has applied them gives up with a lock wait timeout, as a node losing its
// Primary Component does: said in words to act on, and waited for.
TEST_F(GaleraCluster, ALookupTheNodeCannotCatchUpForInTimeIsWaitedFor) {
  const auto options = Node(2).Query("SELECT @@wsrep_provider_options")[0][0];
  const std::regex timeout_option("repl.causal_read_timeout = ([^;]*)");
  std::smatch timeout;
  ASSERT_TRUE(std::regex_search(options, timeout, timeout_option)) << options;
  // The node's own limit back for the tests after this one, however this one ends.
  struct Restore {
    test_support::TestServer& node;
    std::string limit;
    ~Restore() {
      node.Exec("UNLOCK TABLES");
      node.Exec("SET GLOBAL wsrep_provider_options = 'repl.causal_read_timeout=" + limit + "'");
    }
  } restore{Node(2), timeout.str(1)};
  ASSERT_EQ(Node(2).Exec("SET GLOBAL wsrep_provider_options = 'repl.causal_read_timeout=PT1S'"),
            "");
  ASSERT_EQ(Node(2).Exec("FLUSH TABLES WITH READ LOCK"), "");
  const CommandRun first = test_support::RunCreateAdmin(NodeEnv(1));
  const CommandRun once = test_support::RunCreateAdmin(NodeEnv(2));
  Env env = NodeEnv(2);
  env["DB_WAIT_SECONDS"] = "3600";
  auto child = test_support::StartCreateAdmin(env);
  const std::string line = child->ReadErrLineWith(kWaiting, test_support::kEventLimit);
  ASSERT_EQ(Node(2).Exec("UNLOCK TABLES"), "");
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(once.exit_code, 1);
  EXPECT_EQ(once.messages.back(),
            "Failed to look up admin user:the server gave up waiting (for a lock another "
            "session holds or, on a Galera node, for the cluster's last commits): Error 1205 "
            "(HY000): Lock wait timeout exceeded; try restarting transaction");
  EXPECT_NE(line.find("the server gave up waiting"), std::string::npos) << line;
  const CommandRun run = test_support::CheckRun(env, child->Wait(test_support::kEventLimit));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test_support::CountStartingWith(run.messages, kFound), 1);
  ExpectOneCompleteAdminRow();
}

// A node cut off from the others takes connections but serves nothing; a run that may
// wait does, and creates the account once the node is back in the cluster.
TEST_F(GaleraCluster, ANodeCutOffFromTheOthersIsWaitedForUntilItRejoins) {
  ASSERT_EQ(Node(3).Exec("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'"), "");
  const bool cut_off = AwaitStatus(3, "wsrep_cluster_status", "non-Primary");
  Env env = NodeEnv(3);
  env["DB_WAIT_SECONDS"] = "3600";
  std::unique_ptr<test_support::ChildProcess> child;
  std::string line;
  if (cut_off) {
    child = test_support::StartCreateAdmin(env);
    line = child->ReadErrLineWith(kWaiting, test_support::kEventLimit);
  }
  ASSERT_EQ(Node(3).Exec("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'"), "");
  ASSERT_TRUE(cut_off) << "node 3 never left the Primary Component";
  EXPECT_NE(line.find("the cluster node is not ready"), std::string::npos) << line;
  const CommandRun run = test_support::CheckRun(env, child->Wait(test_support::kEventLimit));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test_support::CountStartingWith(run.messages, kCreated), 1);
  // Back in the cluster for the tests after this one.
  EXPECT_TRUE(AwaitStatus(3, "wsrep_ready", "ON"));
  EXPECT_TRUE(AwaitStatus(1, "wsrep_cluster_size", "3"));
  ExpectOneCompleteAdminRow();
}

}  // namespace
