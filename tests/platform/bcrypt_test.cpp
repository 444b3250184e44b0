/*
 * Checks bcrypt hashing, its radix-64 coding and the parser of stored hashes. Hash2a is compared
 * with fixed vectors and with answers from the test_support helpers: HashLike reads cost and salt
 * out of a setting or a full hash, hashes the password again, and the two texts must agree. The
 * other tests cover refused input, the wiping of scratch memory and the exact error messages. The
 * random generators have fixed seeds, so a failing case comes back on the next run.
 */
#include "platform/bcrypt/bcrypt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/bcrypt/radix64.hpp"
#include "tests/support/bcrypt_oracles.hpp"

namespace {

using platform::bcrypt::Hash2a;
using platform::bcrypt::Salt;

// Hashes with the cost and salt of a "$2a$NN$<22 characters>..." setting.
std::string HashLike(std::string_view password, std::string_view setting) {
  // "$2a$06$" takes 7 characters, so the cost is at 4 and 5 and the salt at 7 to 28. The 22 salt
  // characters carry 132 bits, of which 16 bytes use 128.
  const auto salt_bytes = platform::bcrypt::DecodeRadix64(setting.substr(7, 22), 16);
  EXPECT_TRUE(salt_bytes.has_value()) << setting;
  Salt salt{};
  std::copy(salt_bytes->begin(), salt_bytes->end(), salt.begin());
  const int cost = std::stoi(std::string(setting.substr(4, 2)));
  auto hash = Hash2a(password, salt, cost);
  EXPECT_TRUE(hash.ok()) << hash.error().message();
  // EXPECT_TRUE records a failure and lets the function run on, so value() is read only after a
  // success.
  return hash.ok() ? hash.value() : std::string();
}

// Builds a 29-character setting: 7 of prefix and 22 of salt. The zero before the cost is fixed, so
// cost must be a single digit; 10 would give "010" and shift the salt by one place.
std::string RandomSetting(std::mt19937& rng, int cost) {
  Salt salt{};
  for (auto& b : salt) b = static_cast<std::uint8_t>(rng());
  return "$2a$0" + std::to_string(cost) + "$" + platform::bcrypt::EncodeRadix64(salt);
}

TEST(Bcrypt, ReproducesPublishedVectors) {
  struct Vector {
    std::string password;
    std::string hash;
  };
  // The password of digits and letters has 10 + 26 + 26 + 10 = 72 bytes, the longest that Hash2a
  // takes. The last two hold bytes above 0x7F, which a signed char would sign-extend while the key
  // is built.
  const Vector vectors[] = {
      {"", "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."},
      {"a", "$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe"},
      {"abc", "$2a$06$If6bvum7DFjUnE9p2uDeDu0YHzrHM6tf.iqN8.yx.jNN1ILEf7h0i"},
      {"abcdefghijklmnopqrstuvwxyz",
       "$2a$06$.rCVZVOThsIa97pEDOxvGuRRgzG64bvtJ0938xuqzv18d3ZpQhstC"},
      {"~!@#$%^&*()      ~!@#$%^&*()PNBFRD",
       "$2a$06$fPIsBO8qRqkjj273rfaOI.HtSV9jLDpTbZn782DC6/t7qT67P6FfO"},
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
       "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
      {"\xff\xff\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
      {"\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
  };
  // Offset 29 is the 7 characters of prefix plus the 22 of salt; the 31 after it hold the hash
  // itself.
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.hash);
    // The salt's last character carries four unused bits; compare from the hash on.
    EXPECT_EQ(HashLike(v.password, v.hash).substr(29), v.hash.substr(29));
  }
}

TEST(Bcrypt, MatchesLibxcryptForRandomPasswordsAndSalts) {
  std::mt19937 rng(20261215);
  // 4 is the lowest cost accepted and each step doubles the work, so these 3 * 40 hashes on each
  // side stay affordable.
  for (int cost = 4; cost <= 6; ++cost) {
    // rng() % 73 gives lengths from 0 to 72, so both the empty password and the longest one can
    // occur.
    for (int n = 0; n < 40; ++n) {
      // libxcrypt takes C strings and deviates for some 0xFF bytes: keep to 1..0xFE.
      std::string password(rng() % 73, '\0');
      for (auto& c : password) c = static_cast<char>(1 + rng() % 254);
      const std::string setting = RandomSetting(rng, cost);
      SCOPED_TRACE(setting + " length " + std::to_string(password.size()));
      const std::string expected = test_support::CryptR(password, setting);
      // 29 characters of setting and 31 of hash. An answer of another length is no bcrypt hash, so
      // the test stops before comparing it.
      ASSERT_EQ(expected.size(), 60u);
      EXPECT_EQ(HashLike(password, setting), expected);
    }
  }
}

TEST(Bcrypt, MatchesPythonForPasswordsWithByte0xFF) {
  std::mt19937 rng(72);
  // Every password here holds the byte 0xFF, which the libxcrypt test leaves out: alone, repeated,
  // between other bytes, at the end, and filling all 72 bytes.
  const std::string passwords[] = {"\xff", "\xff\xff\xa3", "a\xff\x80\xff", std::string(72, '\xff'),
                                   "\xff\x01\xfe\x7f\x80"};
  for (const auto& password : passwords) {
    const std::string setting = RandomSetting(rng, 4);
    SCOPED_TRACE(setting);
    EXPECT_EQ(HashLike(password, setting), test_support::PythonHashpw(password, setting));
  }
}

TEST(Bcrypt, RefusesInputItWouldOtherwiseAlter) {
  const Salt salt{};
  struct Case {
    std::string password;
    int cost;
    std::string error;
  };
  // Each value lies just past a limit. bcrypt's key has room for 72 bytes, so cutting a longer
  // password would let different passwords share one hash.
  const Case cases[] = {
      {std::string(73, 'a'), 4, "bcrypt: password length exceeds 72 bytes"},
      {"secret", 3, "bcrypt: cost 3 is outside 4..31"},
      {"secret", 32, "bcrypt: cost 32 is outside 4..31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto hash = Hash2a(c.password, salt, c.cost);
    ASSERT_FALSE(hash.ok());
    EXPECT_EQ(hash.error().message(), c.error);
  }
}

TEST(Bcrypt, WipesItsKeyMaterialBeforeReturning) {
  // Scratch memory prefilled with a pattern: afterwards every byte must be zero.
  std::vector<std::uint64_t> words(platform::bcrypt::ScratchBytes() / 8 + 1, 0xa5a5a5a5a5a5a5a5);
  // Dividing by 8 and adding 1 rounds up: 20 bytes would get 3 words, or 24 bytes. The span leaves
  // out the surplus, which keeps its pattern and must not be counted. Words instead of bytes give
  // the scratch the alignment of a 64-bit integer.
  const std::span<std::byte> scratch(reinterpret_cast<std::byte*>(words.data()),
                                     platform::bcrypt::ScratchBytes());
  Salt salt{};
  salt.fill(7);
  const auto in_scratch = platform::bcrypt::Hash2aIn(scratch, "wipe me", salt, 4);
  ASSERT_TRUE(in_scratch.ok()) << in_scratch.error().message();
  // Without this check, a function that merely cleared the scratch and hashed nothing would pass.
  EXPECT_EQ(in_scratch.value(), Hash2a("wipe me", salt, 4).value());
  const auto nonzero =
      std::count_if(scratch.begin(), scratch.end(), [](std::byte b) { return b != std::byte{0}; });
  // Bytes that were not touched still hold 0xa5 and count too, so the whole span has to be
  // cleared, not just the part in use.
  EXPECT_EQ(nonzero, 0);
}

TEST(Radix64, DecodesWhatItEncodesAndRejectsForeignCharacters) {
  std::vector<std::uint8_t> bytes(23);
  // The product wraps at 256, as 7 * 37 = 259 becomes 3, which spreads the values over the byte
  // range.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  const std::string text = platform::bcrypt::EncodeRadix64(bytes);
  // 23 bytes are 184 bits; at 6 bits a character that takes 31, with no padding added.
  EXPECT_EQ(text.size(), 31u);
  EXPECT_EQ(platform::bcrypt::DecodeRadix64(text, 23), bytes);
  EXPECT_EQ(platform::bcrypt::EncodeRadix64(std::vector<std::uint8_t>(16, 0)),
            std::string(22, '.'));
  // Three bytes need four characters. "abc$" has that length, so only the '$' can be the reason to
  // refuse it, while "ab" is too short.
  EXPECT_FALSE(platform::bcrypt::DecodeRadix64("abc$", 3).has_value());
  EXPECT_FALSE(platform::bcrypt::DecodeRadix64("ab", 3).has_value());
}

TEST(ParseHash, TakesEachPublishedVersionAsBcryptWritesIt) {
  // The text is only parsed and written back, never hashed, so the high cost takes no time.
  const std::string body = "$14$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s.";
  for (const char version : {'a', 'b', 'y'}) {
    const std::string text = std::string("$2") + version + body;
    SCOPED_TRACE(text);
    const auto parsed = platform::bcrypt::ParseHash(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed.value().version, version);
    EXPECT_EQ(parsed.value().cost, 14);
    EXPECT_EQ(platform::bcrypt::FormatHash(parsed.value()), text);
  }
}

TEST(ParseHash, RefusesAnythingElseWithoutRepeatingIt) {
  const std::string good = "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s.";
  // Length is judged first, which is why the argon2 text is refused for its 77 characters. The
  // damaged copies of good keep 60 characters to get past that check. In the last two, '/' has the
  // value 1 where '.' has 0, so it sets a bit that no decoded byte uses.
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a bcrypt hash: 0 characters, not 60"},
      {good.substr(0, 59), "not a bcrypt hash: 59 characters, not 60"},
      {good + "x", "not a bcrypt hash: 61 characters, not 60"},
      {"$argon2id$v=19$m=65536,t=3,p=4$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRWJTmaaJObG12",
       "not a bcrypt hash: 77 characters, not 60"},
      {"$1$" + good.substr(3), "not a bcrypt hash: it does not begin \"$2a$\", \"$2b$\" or \"$2y$\""},
      {"$2x$" + good.substr(4), "not a bcrypt hash this command verifies: version \"2x\""},
      {"$2a$6a" + good.substr(6), "not a bcrypt hash: its cost is not two digits"},
      {"$2a$03" + good.substr(6), "not a bcrypt hash: cost 3 is outside 4..31"},
      {"$2a$32" + good.substr(6), "not a bcrypt hash: cost 32 is outside 4..31"},
      {good.substr(0, 40) + "*" + good.substr(41),
       "not a bcrypt hash: it holds characters outside radix-64"},
      // The salt's last character with spare bits set: not what bcrypt writes.
      {good.substr(0, 28) + "/" + good.substr(29), "not a bcrypt hash: its encoding is not bcrypt's"},
      {good.substr(0, 59) + "/", "not a bcrypt hash: its encoding is not bcrypt's"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = platform::bcrypt::ParseHash(text);
    ASSERT_FALSE(parsed.ok());
    // The whole message is compared: it may name a length, version or cost, but not the salt or
    // hash from the refused text.
    EXPECT_EQ(parsed.error().message(), error);
  }
}

}  // namespace
