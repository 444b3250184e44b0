// Every setting the command reads is in the documents operators read: the README, the
// man page and the Windows zip's README.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "database/settings.hpp"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(std::string(CREATE_ADMIN_SOURCE_DIR) + "/" + path);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SettingReference, EverySettingIsInEveryDocumentThatListsThem) {
  const std::pair<const char*, std::string> documents[] = {
      {"README.md", Read("README.md")},
      {"the man page", Read(CREATE_ADMIN_MAN_PAGE)},
      {"the Windows README", Read(CREATE_ADMIN_WINDOWS_README)},
  };
  const auto reference = database::SettingReference();
  ASSERT_FALSE(reference.empty());
  for (const auto& setting : reference) {
    SCOPED_TRACE(std::string(setting.name));
    EXPECT_FALSE(setting.usage.empty());
    for (const auto& [document, text] : documents) {
      EXPECT_NE(text.find(setting.name), std::string::npos) << "missing from " << document;
    }
  }
  // What InitDatabase reads is in the reference too.
  for (const auto name : database::SettingNames(database::SettingGroup::kConnection)) {
    bool listed = false;
    for (const auto& setting : reference) listed = listed || setting.name == name;
    EXPECT_TRUE(listed) << name;
  }
}

}  // namespace
