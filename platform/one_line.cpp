#include "platform/one_line.hpp"

#include <algorithm>

namespace platform {
namespace {

// Invisible in a viewer, or able to move or reorder the text around them: the
// Unicode format characters that break lines, steer bidirectional text or have no
// width. A host name holding them could make one line read as two, or as another.
bool Deceptive(unsigned code) {
  return code == 0x061c ||                      // Arabic letter mark
         code == 0x180e ||                      // Mongolian vowel separator
         (code >= 0x200b && code <= 0x200f) ||  // zero-width characters, LRM, RLM
         (code >= 0x2028 && code <= 0x202e) ||  // line and paragraph separators, embeddings
         (code >= 0x2060 && code <= 0x206f) ||  // word joiner, isolates, invisible operators
         code == 0xfeff ||                      // zero-width no-break space
         (code >= 0xfff9 && code <= 0xfffb);    // interlinear annotation
}

// Length of the well-formed, printable UTF-8 sequence starting at `text[pos]`, or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  unsigned min_code = 0;
  unsigned code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, min_code = 0x80, code = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, min_code = 0x800, code = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, min_code = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3fu);
  }
  if (code < min_code || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  // C1 control characters are as unprintable as C0 ones.
  if (code >= 0x80 && code <= 0x9f) return 0;
  if (Deceptive(code)) return 0;
  return length;
}

// Cuts `line` to kMaxLineMessage bytes ending in "...", between two characters.
void Cap(std::string& line) {
  if (line.size() <= kMaxLineMessage) return;
  std::size_t end = kMaxLineMessage - 3;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80) --end;
  line.resize(end);
  line += "...";
}

}  // namespace

std::string OneLine(std::string_view message) {
  std::string out;
  out.reserve(std::min(message.size(), kMaxLineMessage + 4));
  bool pending_blank = false;
  // Reading stops soon after the cap: a 16 MiB message costs no more than a short one.
  for (std::size_t pos = 0; pos < message.size() && out.size() <= kMaxLineMessage;) {
    const auto c = static_cast<unsigned char>(message[pos]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      pending_blank = !out.empty();
      ++pos;
      continue;
    }
    if (pending_blank) {
      out += ' ';
      pending_blank = false;
    }
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++pos;
    } else if (const std::size_t length = Utf8SequenceLength(message, pos)) {
      out.append(message.substr(pos, length));
      pos += length;
    } else {
      out += '?';
      ++pos;
    }
  }
  Cap(out);
  return out;
}

}  // namespace platform
