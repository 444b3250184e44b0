// Times our bcrypt against libxcrypt's crypt_r at cost 14, alternating the two in
// one run so that both see the same machine state, and prints the medians.
//
//   bcrypt_bench [rounds]     (default 9)

#include <crypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "platform/bcrypt/bcrypt.hpp"
#include "platform/bcrypt/radix64.hpp"

// The setting string in main spells this cost out again as "$14$", so the two must change
// together: with different costs the hashes differ and the run ends with 1.
constexpr int kCost = 14;

int main(int argc, char** argv) {
  // Text that is no number becomes 0 in atoi and is raised to 1, since the medians need at least
  // one sample.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::string password = "benchmark password";
  platform::bcrypt::Salt salt{};
  // A fixed salt gives both sides the same input. Values wrap at a byte: index 1 gives 36, index 9
  // gives 268 - 256 = 12.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 29 + 7);
  const std::string setting = "$2a$14$" + platform::bcrypt::EncodeRadix64(salt);
  // make_unique zeroes the structure, which crypt_r needs before its first call.
  auto data = std::make_unique<crypt_data>();

  std::string ours_hash;
  std::string theirs_hash;
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(bench::TimeMs(
        [&] { ours_hash = platform::bcrypt::Hash2a(password, salt, kCost).value(); }));
    // crypt_r returns a pointer into `data`, which the next round overwrites, so the string keeps
    // its own copy.
    theirs.push_back(bench::TimeMs(
        [&] { theirs_hash = crypt_r(password.c_str(), setting.c_str(), data.get()); }));
  }
  // The last round's hashes stand for the others, as the inputs stay the same.
  if (ours_hash != theirs_hash) {
    std::fprintf(stderr, "hashes differ:\n  ours      %s\n  libxcrypt %s\n", ours_hash.c_str(),
                 theirs_hash.c_str());
    return 1;
  }
  const double ours_ms = bench::Median(ours);
  const double theirs_ms = bench::Median(theirs);
  std::printf("bcrypt cost %d, %d rounds alternating\n", kCost, rounds);
  std::printf("  ours       median %8.1f ms\n", ours_ms);
  std::printf("  libxcrypt  median %8.1f ms\n", theirs_ms);
  std::printf("  ratio ours/libxcrypt %.3f\n", ours_ms / theirs_ms);
  return 0;
}
