#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "database/database.hpp"

namespace {

using Env = std::map<std::string, std::string>;

database::EnvLookup LookupIn(const Env& env, std::vector<std::string>* asked = nullptr) {
  return [&env, asked](const std::string& key) -> platform::Result<std::optional<std::string>> {
    if (asked != nullptr) asked->push_back(key);
    const auto found = env.find(key);
    if (found == env.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  };
}

TEST(GetEnv, FallsBackToTheDefaultWhenUnsetOrEmpty) {
  const Env env = {{"SET", "value"}, {"EMPTY", ""}, {"BLANK", " "}};
  EXPECT_EQ(database::getEnv("SET", "default", LookupIn(env)).value(), "value");
  EXPECT_EQ(database::getEnv("EMPTY", "default", LookupIn(env)).value(), "default");
  EXPECT_EQ(database::getEnv("UNSET", "default", LookupIn(env)).value(), "default");
  EXPECT_EQ(database::getEnv("BLANK", "default", LookupIn(env)).value(), " ");
}

TEST(GetEnv, AValueThatCannotBeReadIsAnErrorNeverTheDefault) {
  const database::EnvLookup unreadable =
      [](const std::string& key) -> platform::Result<std::optional<std::string>> {
    return platform::Error("environment variable " + key + " is not valid UTF-16");
  };
  const auto value = database::getEnv("ADMIN_PASSWORD", "default", unreadable);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message(), "environment variable ADMIN_PASSWORD is not valid UTF-16");
  const auto settings = database::SettingsFromEnv(unreadable);
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error().message(), "environment variable DB_HOST_FILE is not valid UTF-16");
}

TEST(SettingsFromEnv, ReadsFiveVariablesInOrderWithTheirDefaults) {
  struct Case {
    const char* name;
    Env env;
    platform::mysql::ConnectionConfig expected;
  };
  const Case cases[] = {
      {"nothing set", {}, {"127.0.0.1", "3306", "root", "", "quorlane", {}}},
      {"all empty",
       {{"DB_HOST", ""}, {"DB_PORT", ""}, {"DB_USER", ""}, {"DB_PASSWORD", ""}, {"DB_NAME", ""}},
       {"127.0.0.1", "3306", "root", "", "quorlane", {}}},
      {"all set, taken as they stand",
       {{"DB_HOST", " db.example "},
        {"DB_PORT", "03307"},
        {"DB_USER", "app's"},
        {"DB_PASSWORD", "p;w\\\"x"},
        {"DB_NAME", "q\xc3\xbc"}},
       {" db.example ", "03307", "app's", "p;w\\\"x", "q\xc3\xbc", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    const auto got = database::SettingsFromEnv(LookupIn(c.env, &asked)).value();
    EXPECT_EQ(got.host, c.expected.host);
    EXPECT_EQ(got.port, c.expected.port);
    EXPECT_EQ(got.user, c.expected.user);
    EXPECT_EQ(got.password, c.expected.password);
    EXPECT_EQ(got.database, c.expected.database);
    EXPECT_EQ(asked, (std::vector<std::string>{"DB_HOST_FILE", "DB_HOST", "DB_PORT_FILE", "DB_PORT",
                                               "DB_USER_FILE", "DB_USER", "DB_PASSWORD_FILE",
                                               "DB_PASSWORD", "DB_NAME_FILE", "DB_NAME"}));
  }
}

TEST(TrimSettingFile, RemovesOneLineEndAndAByteOrderMarkAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"secret\n", "secret"},
      {"secret\r\n", "secret"},
      {"secret\n\n", "secret\n"},
      {"secret\r", "secret\r"},
      {"\xEF\xBB\xBFsecret\r\n", "secret"},
      {" secret \t\n", " secret \t"},
      {"two\nlines", "two\nlines"},
      {"\xEF\xBB\xBF", ""},
      {"\n", ""},
      {"", ""},
  };
  for (const auto& [content, expected] : cases) {
    std::string value = content;
    database::TrimSettingFile(value);
    EXPECT_EQ(value, expected) << testing::PrintToString(content);
  }
}

TEST(CloseDatabase, DoesNothingWhileTheHandleIsEmpty) {
  database::DB.reset();
  testing::internal::CaptureStderr();
  database::CloseDatabase();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
