// DRY_RUN=1 against the run's MariaDB server: every path checked, nothing written.
// The same cases run against MySQL 9 and MariaDB 11.8 (servers/real_servers_test.cpp).

#include "tests/support/dry_run_test.hpp"

#include <gtest/gtest.h>

namespace {

using DryRun = test_support::DryRunTest;

TEST_F(DryRun, EveryPathChecksAndWritesNothing) { ExpectEveryPathChecksAndWritesNothing(); }

TEST_F(DryRun, EachFailureIsSaidAsARealRunSaysIt) { ExpectEachFailureSaidAsARealRunSaysIt(); }

}  // namespace
