/*
 * Walks the UTF-16 units once, joins surrogate pairs into code points and appends each as one to
 * four UTF-8 bytes.
 */
#include "platform/utf16.hpp"

namespace platform {

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Enough for any input: a single unit needs at most three bytes, a pair four for its two units.
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xd800 && code <= 0xdbff) {
      if (i + 1 == text.size() || text[i + 1] < 0xdc00 || text[i + 1] > 0xdfff) return std::nullopt;
      // D83D DD11 gives 0x10000 + 0xF400 + 0x111 = 0x1F511; ++i consumes the low half, so the loop
      // does not meet it alone.
      code = 0x10000 + ((code - 0xd800) << 10) + (text[++i] - 0xdc00);
    } else if (code >= 0xdc00 && code <= 0xdfff) {
      return std::nullopt;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  return out;
}

}  // namespace platform
