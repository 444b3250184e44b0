// An exception escaping the command's flow (here std::bad_alloc, thrown by a
// preloaded stand-in for the client library) still closes the database and ends the
// run with one line naming the failure and status 1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"

namespace {

class UnexpectedFailure : public test_support::AppDatabaseTest {};

TEST_F(UnexpectedFailure, ClosesTheDatabaseAndExitsWith1) {
  test_support::Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = "unexpected-Admin-pw";
  test_support::Preload(env, THROW_ON_EXECUTE_SHIM);
  const auto run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.messages, (test_support::Lines{Connected(), "Database connection closed",
                                               "Unexpected failure:std::bad_alloc"}));
  EXPECT_TRUE(Users().empty());
}

}  // namespace
