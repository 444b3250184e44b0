/*
 * Feeds hand-built packets to ParseGreeting and checks what comes back, with no socket involved. A
 * helper lays out a protocol 10 payload from two capability halves; the cases vary those halves or
 * cut the bytes short. Three outcomes are told apart: a parsed greeting, an error the server sent
 * in its place, and a malformed reply.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mysql/greeting.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A protocol 10 greeting: version, thread id, scramble, filler, capabilities (low half),
// then, where `full`, character set, status, the high half and the rest.
Bytes Greeting(std::uint16_t low, std::uint16_t high, bool full = true) {
  // The literal is split so that \x0a does not take the 8 as another hex digit. The length 11 is
  // the protocol byte plus ten characters of version, without the closing NUL, which is pushed
  // next.
  Bytes out =
      B(std::string("\x0a"
                    "8.4.0-peer",
                    11));
  out.push_back(0);
  out.insert(out.end(), {7, 0, 0, 0});
  for (const char c : std::string("abcdefgh")) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(0);
  // Integers travel low byte first: 0xf7ff goes out as ff f7.
  out.push_back(static_cast<std::uint8_t>(low));
  out.push_back(static_cast<std::uint8_t>(low >> 8));
  if (!full) return out;
  out.insert(out.end(), {45, 2, 0});
  out.push_back(static_cast<std::uint8_t>(high));
  out.push_back(static_cast<std::uint8_t>(high >> 8));
  // The eleven zeros are the scramble length and ten reserved bytes; the second scramble part and
  // its NUL come before the method name.
  const Bytes rest = B(std::string(11, '\0') + "ijklmnopqrst" + std::string(1, '\0') +
                       "caching_sha2_password" + std::string(1, '\0'));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(ParseGreeting, ReadsTheVersionWhetherTheServerOffersTlsAndTheLoginMethod) {
  struct Case {
    const char* name;
    Bytes payload;
    bool tls;
    std::uint32_t capabilities;
    std::string auth_method;
  };
  Bytes unterminated = Greeting(0xffff, 0x81ff);
  unterminated.pop_back();
  // The halves join as high << 16 | low, so 0x81ff and 0xf7ff give 0x81fff7ff. Clearing 0x0800 in
  // the low half withdraws TLS; clearing 0x0008 in the high half (0x81f7) withdraws named login
  // methods, so the name is ignored although its bytes are still there.
  const Case cases[] = {
      {"MySQL 8 with TLS", Greeting(0xffff, 0x81ff), true, 0x81ffffff, "caching_sha2_password"},
      {"without TLS", Greeting(0xf7ff, 0x81ff), false, 0x81fff7ff, "caching_sha2_password"},
      {"a method name without its NUL", unterminated, true, 0x81ffffff, "caching_sha2_password"},
      {"no login methods by name", Greeting(0xffff, 0x81f7), true, 0x81f7ffff, ""},
      {"a server that sends the low half only", Greeting(0x0800, 0, false), true, 0x0800, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto greeting = platform::mysql::ParseGreeting(c.payload);
    ASSERT_TRUE(greeting.ok()) << greeting.error().message();
    EXPECT_EQ(greeting.value().server_version, "8.4.0-peer");
    EXPECT_EQ(greeting.value().offers_tls(), c.tls);
    EXPECT_EQ(greeting.value().capabilities, c.capabilities);
    EXPECT_EQ(greeting.value().auth_method, c.auth_method);
  }
}

TEST(ParseGreeting, AnErrorInPlaceOfTheGreetingIsTheServersInItsWords) {
  struct Case {
    Bytes payload;
    std::string message;
    platform::ErrorKind kind;
  };
  // After 0xff comes the number, low byte first: 10 04 is 0x0410, or 1040. A '#' and five
  // characters give the SQLSTATE. The explicit lengths keep a NUL inside the number from ending
  // the string.
  const Case cases[] = {
      {B(std::string("\xff\x10\x04#08004Too many connections", 29)),
       "Error 1040 (08004): Too many connections", platform::ErrorKind::kUnavailable},
      {B(std::string("\xff\x69\x04Host 'x' is blocked", 22)), "Error 1129: Host 'x' is blocked",
       platform::ErrorKind::kOther},
      // A number in the client library's range is still the server's, with its text.
      {B(std::string("\xff\x00\x0a", 3)), "Error 2560: ", platform::ErrorKind::kBrokenLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto greeting = platform::mysql::ParseGreeting(c.payload);
    ASSERT_FALSE(greeting.ok());
    EXPECT_EQ(greeting.error().message(), c.message);
    EXPECT_EQ(greeting.error().kind(), c.kind);
  }
}

TEST(ParseGreeting, AnythingElseIsAMalformedReply) {
  Bytes no_nul =
      B(std::string("\x0a"
                    "8.4.0",
                    6));
  // Loses the second byte of the low capability half, the last field a short greeting must have.
  Bytes cut = Greeting(0xffff, 0, false);
  cut.pop_back();
  // In order: nothing at all, an error packet with half its number, protocol 9, a version without
  // its NUL, and cut capabilities.
  const Bytes cases[] = {{},
                         {0xff, 0x10},
                         B("\x09"
                           "5.0"),
                         no_nul,
                         cut};
  for (const auto& payload : cases) {
    const auto greeting = platform::mysql::ParseGreeting(payload);
    ASSERT_FALSE(greeting.ok());
    EXPECT_EQ(greeting.error().message(), "malformed reply from the server");
  }
}

}  // namespace
