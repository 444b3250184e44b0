// A client library older than the command needs is named, with what is needed,
// instead of failing on the first option it does not know.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"

namespace {

using test_support::kPingFailed;

class OldClientLibrary : public test_support::AppDatabaseTest {};

TEST_F(OldClientLibrary, IsRefusedNamingItsVersionAndTheOneNeeded) {
  test_support::Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = "old-library-Admin-pw";
  test_support::Preload(env, OLD_CLIENT_VERSION_SHIM);
  const auto run = test_support::RunCreateAdmin(env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(
      run.messages,
      (test_support::Lines{kPingFailed + "MariaDB "
                                         "Connector/C 3.2.7 is too old: 3.3 or later is needed to "
                                         "restrict the login methods"}));
  EXPECT_TRUE(Users().empty());
}

}  // namespace
