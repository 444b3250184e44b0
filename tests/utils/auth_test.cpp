#include "utils/auth.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/bcrypt_oracles.hpp"

namespace {

const std::regex kCost14Hash(R"(^\$2a\$14\$[./A-Za-z0-9]{53}$)");

TEST(HashPassword, GivesVerifiableCost14HashesWithAFreshSaltEachTime) {
  const std::string password = "correct horse battery staple";
  auto first = utils::HashPassword(password);
  auto second = utils::HashPassword(password);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_TRUE(std::regex_match(first.value(), kCost14Hash)) << first.value();
  EXPECT_TRUE(std::regex_match(second.value(), kCost14Hash)) << second.value();
  EXPECT_NE(first.value().substr(7, 22), second.value().substr(7, 22));
  EXPECT_EQ(test_support::CryptR(password, first.value()), first.value());
  EXPECT_TRUE(test_support::PythonCheckpw(password, second.value()));
  EXPECT_FALSE(test_support::PythonCheckpw("correct horse battery stapl", second.value()));
}

TEST(HashPassword, CountsTheLimitIn72BytesNotCharacters) {
  const std::string euro = "\xe2\x82\xac";  // three bytes of UTF-8
  std::string euros;
  for (int i = 0; i < 24; ++i) euros += euro;
  struct Case {
    const char* name;
    std::string password;
    bool accepted;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"72 ASCII bytes", std::string(72, 'p'), true},
      {"73 ASCII bytes", std::string(73, 'p'), false},
      {"24 euro signs, 72 bytes", euros, true},
      {"24 euro signs and one letter, 73 bytes", euros + "a", false},
      {"25 euro signs, 75 bytes", euros + euro, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hash = utils::HashPassword(c.password);
    if (!c.accepted) {
      ASSERT_FALSE(hash.ok());
      EXPECT_EQ(hash.error().message(), "bcrypt: password length exceeds 72 bytes");
      continue;
    }
    ASSERT_TRUE(hash.ok()) << hash.error().message();
    EXPECT_TRUE(std::regex_match(hash.value(), kCost14Hash)) << hash.value();
    EXPECT_EQ(test_support::CryptR(c.password, hash.value()), hash.value());
  }
}

}  // namespace
