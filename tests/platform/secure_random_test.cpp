#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/os/os.hpp"

namespace {

TEST(FillSecureRandom, FillsLargeBuffersWithFreshBytesEachCall) {
  std::vector<std::uint8_t> first(1 << 20, 0);
  std::vector<std::uint8_t> second(1 << 20, 0);
  ASSERT_FALSE(platform::FillSecureRandom(first).has_value());
  ASSERT_FALSE(platform::FillSecureRandom(second).has_value());
  EXPECT_NE(first, second);
  // A megabyte of random bytes holds every byte value, and its end is no run of the
  // zeros that a fill stopping short would leave.
  std::vector<bool> seen(256, false);
  for (const std::uint8_t byte : first) seen[byte] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
  EXPECT_LT(std::count(first.end() - 64, first.end(), 0), 8);
  EXPECT_FALSE(platform::FillSecureRandom({}).has_value());
}

}  // namespace
