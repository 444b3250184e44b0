// Several runs started at once on an empty users table.

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"

namespace {

using test_support::CommandRun;
using test_support::Env;

constexpr int kRuns = 6;

class ConcurrentRuns : public test_support::AppDatabaseTest {
 protected:
  std::vector<CommandRun> RunAtOnce() {
    Env env = BaseEnv();
    env["ADMIN_PASSWORD"] = "concurrent-Admin-pw";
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
};

TEST_F(ConcurrentRuns, AUniqueIndexOnEmailLeavesExactlyOneAccount) {
  // The example table has the index.
  const auto runs = RunAtOnce();
  const int created = Count(runs, "Admin user created successfully with ID: ");
  const int found = Count(runs, "Admin user already exists with ID: ");
  const int duplicate = Count(runs,
                              "Failed to create admin user:Error 1062 (23000): Duplicate entry "
                              "'admin@quorlane.com' for key 'users_email'");
  EXPECT_EQ(created, 1);
  EXPECT_EQ(created + found + duplicate, kRuns);
  for (const auto& run : runs) {
    EXPECT_EQ(run.exit_code, run.messages.back().starts_with("Failed") ? 1 : 0);
  }
  EXPECT_EQ(Users().size(), 1u);
  std::cout << "with a unique index: " << created << " created, " << found << " found, "
            << duplicate << " refused as duplicates\n";
}

TEST_F(ConcurrentRuns, WithoutAUniqueIndexEveryRunMayCreateAnAccount) {
  // Each run looks up, finds nothing and hashes for about a second before it inserts,
  // so runs that overlap all create: the table alone can prevent duplicates.
  ASSERT_EQ(server_.Exec("ALTER TABLE `" + db_ + "`.users DROP INDEX users_email"), "");
  const auto runs = RunAtOnce();
  const int created = Count(runs, "Admin user created successfully with ID: ");
  for (const auto& run : runs) EXPECT_EQ(run.exit_code, 0);
  EXPECT_GE(created, 1);
  EXPECT_EQ(Users().size(), static_cast<std::size_t>(created));
  std::cout << "without a unique index: " << created << " of " << kRuns
            << " runs created an account\n";
}

}  // namespace
