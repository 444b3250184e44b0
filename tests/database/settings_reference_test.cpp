// Every setting the command reads is in the documents operators read: the README, whose
// table is the settings table itself, the man page and the Windows zip's README.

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

// The README's settings table, one line each, as the command's own table gives them.
TEST(SettingReference, TheReadmeTableIsTheSettingsTable) {
  std::string expected = "| variable | default | what it does |\n|---|---|---|\n";
  for (const auto& setting : database::SettingReference()) {
    expected += "| `";
    expected += setting.name;
    expected += "` | ";
    if (setting.default_value.empty()) {
      expected += "none";
    } else {
      expected += '`';
      expected += setting.default_value;
      expected += '`';
    }
    expected += " | ";
    expected += setting.usage;
    expected += " |\n";
  }
  const std::string readme = Read("README.md");
  const std::size_t start = readme.find("| variable | default | what it does |");
  ASSERT_NE(start, std::string::npos) << "README.md has no settings table";
  const std::size_t end = readme.find("\n\n", start);
  EXPECT_EQ(readme.substr(start, end + 1 - start), expected);
}

}  // namespace
