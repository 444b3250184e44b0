// One run of the command on its creation path under valgrind's memcheck.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/process.hpp"

namespace {

// Runs the command once under memcheck with an admin password set, then judges it by exit status,
// log line and table rows.
class UnderValgrind : public test_support::AppDatabaseTest {};

TEST_F(UnderValgrind, CreatingTheAccountMakesNoMemoryErrorsAndLeaksNothing) {
#ifdef CREATE_ADMIN_SANITIZED
  GTEST_SKIP() << "a sanitized build does not run under valgrind";
#endif
  if (test_support::RunningUnderWine()) GTEST_SKIP() << "the Windows build runs under wine";
  auto env = BaseEnv();
  env["ADMIN_PASSWORD"] = "valgrind-Admin-pw";
  // Memcheck turns an error, definite leaks included, into status 99, so expecting 0 below covers
  // memory too; blocks still reachable at exit do not count.
  const auto result = test_support::RunProcess(
      "/usr/bin/valgrind",
      {"--quiet", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
       "--show-leak-kinds=definite", CREATE_ADMIN_BINARY},
      env, std::chrono::minutes(5));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // A run that finds an existing account also exits with 0; this line shows the creation path ran.
  EXPECT_NE(result.err.find("Admin user created successfully with ID: 1"), std::string::npos)
      << result.err;
  EXPECT_EQ(Users().size(), 1u);
}

}  // namespace
