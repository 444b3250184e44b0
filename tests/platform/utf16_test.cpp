#include "platform/utf16.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf16ToUtf8, ConvertsValidTextAndRefusesLoneSurrogates) {
  struct Case {
    std::u16string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {u"", ""},
      {u"pw", "pw"},
      {u"\u00fcn\u00ef\u20ac", "\xc3\xbcn\xc3\xaf\xe2\x82\xac"},
      {u"\U0001F511 key", "\xf0\x9f\x94\x91 key"},  // a surrogate pair
      {std::u16string(u"a\xd800"
                      u"b"),
       std::nullopt},                                   // high surrogate alone
      {std::u16string(u"a\xdc00"), std::nullopt},       // low surrogate alone
      {std::u16string(u"\xd800"), std::nullopt},        // high surrogate at the end
      {std::u16string(u"\xdc00\xd800"), std::nullopt},  // pair in the wrong order
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::Utf16ToUtf8(c.in), c.out);
  }
}

}  // namespace
