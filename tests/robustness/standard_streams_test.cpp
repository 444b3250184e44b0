// The command started with standard streams closed or broken, as a supervisor or a
// shell may start it: the database link must never receive a log line, and a log
// line that cannot be written changes no outcome.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/process.hpp"

namespace {

using test_support::Env;
using test_support::Streams;

class StandardStreams : public test_support::AppDatabaseTest {
 protected:
  // Runs the binary with `streams` and returns its exit status (-1 for a signal).
  static int ExitCode(const Env& env, Streams streams) {
    const auto result =
        test_support::StartCreateAdmin(env, streams)->Wait(test_support::kEventLimit);
    EXPECT_EQ(result.term_signal, 0) << "killed by a signal";
    EXPECT_FALSE(result.timed_out);
    return result.exit_code;
  }
};

TEST_F(StandardStreams, ClosedDescriptorsNeitherAddRowsNorLoseTheAccount) {
  struct Case {
    const char* name;
    Streams streams;
  };
  const Case cases[] = {
      {"standard error closed", {false, false, Streams::Err::kClosed}},
      {"descriptors 0 to 2 closed", {true, true, Streams::Err::kClosed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.CreateAppDatabase(db_);
    Env env = BaseEnv();
    env["ADMIN_PASSWORD"] = "closed-streams-Admin-pw";
    EXPECT_EQ(ExitCode(env, c.streams), 0);
    ExpectOneCompleteAdminRow();
    // The fault was intermittent: found, several times, without ADMIN_PASSWORD.
    env.erase("ADMIN_PASSWORD");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ExitCode(env, c.streams), 0);
    EXPECT_EQ(Users().size(), 1u);
  }
}

TEST_F(StandardStreams, ABrokenPipeOnStandardErrorChangesNoOutcome) {
  const Streams broken{false, false, Streams::Err::kBrokenPipe};
  Env env = BaseEnv();
  env["DB_PORT"] = "abc";  // fails before the client library has started
  EXPECT_EQ(ExitCode(env, broken), 1);

  env = BaseEnv();
  env["ADMIN_PASSWORD"] = "broken-pipe-Admin-pw";
  EXPECT_EQ(ExitCode(env, broken), 0);
  ExpectOneCompleteAdminRow();
  env.erase("ADMIN_PASSWORD");
  EXPECT_EQ(ExitCode(env, broken), 0);
  EXPECT_EQ(Users().size(), 1u);
}

}  // namespace
