#include "platform/one_line.hpp"

namespace platform {
namespace {

// Length of the well-formed UTF-8 sequence starting at `text[pos]`, or 0.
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
  return length;
}

}  // namespace

std::string OneLine(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < message.size();) {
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
  return out;
}

}  // namespace platform
