#include "utils/auth.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>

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

// Hashes an independent bcrypt made, in each of its published forms: each verifies
// for its password and no other.
TEST(CheckPassword, VerifiesEachPublishedFormAtItsOwnCost) {
  const std::string salt = "DCq7YPn5Rq63x1Lad4cll.";
  for (const std::string prefix : {"$2a$04$", "$2b$05$", "$2y$04$"}) {
    SCOPED_TRACE(prefix);
    const std::string stored = test_support::PythonHashpw("s3cret \xc3\xa4", prefix + salt);
    ASSERT_EQ(stored.substr(0, 7), prefix);
    const auto right = utils::CheckPassword("s3cret \xc3\xa4", stored);
    const auto wrong = utils::CheckPassword("s3cret a", stored);
    ASSERT_TRUE(right.ok()) << right.error().message();
    ASSERT_TRUE(wrong.ok()) << wrong.error().message();
    EXPECT_TRUE(right.value());
    EXPECT_FALSE(wrong.value());
  }
}

TEST(CheckPassword, RefusesWhatItWouldNotVerifyWithoutShowingIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a bcrypt hash: 0 characters, not 60"},
      {"plain-Passw0rd", "not a bcrypt hash: 14 characters, not 60"},
      {"$2a$19$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s.",
       "its cost 19 is above 18, the most this command verifies"},
  };
  for (const auto& [stored, error] : cases) {
    SCOPED_TRACE(stored);
    const auto checked = utils::CheckPassword("plain-Passw0rd", stored);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message(), error);
  }
  const auto long_password = utils::CheckPassword(
      std::string(73, 'p'), "$2a$04$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s.");
  ASSERT_FALSE(long_password.ok());
  EXPECT_EQ(long_password.error().message(), "bcrypt: password length exceeds 72 bytes");
}

TEST(LowerCost, NamesOnlyABcryptHashBelowTheCommandsCost) {
  const std::string rest = "$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s.";
  struct Case {
    std::string stored;
    std::optional<int> cost;
  };
  const Case cases[] = {
      {"$2a$04" + rest, 4},
      {"$2b$13" + rest, 13},
      {"$2y$14" + rest, std::nullopt},
      {"$2a$15" + rest, std::nullopt},
      {"$2a$04" + rest.substr(0, 20), std::nullopt},
      {"$argon2id$v=19$m=65536,t=3,p=4$c29tZXNhbHQ$RdescudvJCsgt3ub+b+dWRW", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(utils::LowerCost(c.stored), c.cost);
  }
}

TEST(GeneratePassword, GivesTwentyFourLettersAndDigitsNeverTheSame) {
  const std::regex kGenerated("^[A-Za-z0-9]{24}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto generated = utils::GeneratePassword();
    ASSERT_TRUE(generated.ok()) << generated.error().message();
    EXPECT_TRUE(std::regex_match(generated.value(), kGenerated)) << generated.value();
    seen.insert(generated.value());
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
