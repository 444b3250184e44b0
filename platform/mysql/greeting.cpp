#include "platform/mysql/greeting.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/mysql/errors.hpp"

namespace platform::mysql {
namespace {

constexpr std::uint32_t kClientSsl = 0x00000800;
constexpr std::uint32_t kClientPluginAuth = 0x00080000;
constexpr std::uint8_t kProtocolVersion = 10;
constexpr std::uint8_t kErrorPacket = 0xff;

}  // namespace

std::size_t PayloadLength(std::span<const std::uint8_t, kPacketHeaderBytes> header) {
  return std::size_t{header[0]} | (std::size_t{header[1]} << 8) | (std::size_t{header[2]} << 16);
}

bool Greeting::offers_tls() const { return (capabilities & kClientSsl) != 0; }

bool SignsItsCertificate(const Greeting& greeting) {
  // "5.5.5-11.8.9-MariaDB-...": the prefix keeps old clients from taking it for 5.x.
  std::string_view version = greeting.server_version;
  if (version.find("MariaDB") == std::string_view::npos) return false;
  if (version.starts_with("5.5.5-")) version.remove_prefix(6);
  int major = 0;
  int minor = 0;
  const char* end = version.data() + version.size();
  const auto [dot, failed] = std::from_chars(version.data(), end, major);
  if (failed != std::errc() || dot == end || *dot != '.') return false;
  if (std::from_chars(dot + 1, end, minor).ec != std::errc()) return false;
  return major > 11 || (major == 11 && minor >= 4);
}

bool ProvesTheCertificate(std::string_view method) {
  return method == "mysql_native_password" || method == "client_ed25519" || method == "parsec";
}

Result<Greeting> ParseGreeting(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return MalformedReply();
  if (payload[0] == kErrorPacket) {
    if (payload.size() < 3) return MalformedReply();
    // Its number, the SQLSTATE after a '#' where the server sent one, then the message.
    const unsigned number = unsigned{payload[1]} | (unsigned{payload[2]} << 8);
    const bool has_sqlstate = payload.size() >= 9 && payload[3] == '#';
    const std::string sqlstate =
        has_sqlstate ? std::string(payload.begin() + 4, payload.begin() + 9) : "";
    const std::string message(payload.begin() + (has_sqlstate ? 9 : 3), payload.end());
    // Always in the server's words, whatever its number: one in the client library's
    // own range must not pass for the library's (with its text, which may be empty).
    return Error(ServerErrorText(number, sqlstate, message),
                 ConnectError(number, sqlstate, message).kind());
  }
  // Protocol version, server version up to its NUL, thread id, 8 bytes of the
  // scramble, a filler, the low half of the capabilities; then, optionally, the
  // character set, the status and the high half.
  if (payload[0] != kProtocolVersion) return MalformedReply();
  const auto version_end = std::find(payload.begin() + 1, payload.end(), 0);
  if (version_end == payload.end()) return MalformedReply();
  const std::size_t low_at =
      static_cast<std::size_t>(version_end - payload.begin()) + 1 + 4 + 8 + 1;
  if (low_at + 2 > payload.size()) return MalformedReply();
  Greeting greeting;
  greeting.server_version.assign(payload.begin() + 1, version_end);
  greeting.capabilities =
      std::uint32_t{payload[low_at]} | (std::uint32_t{payload[low_at + 1]} << 8);
  const std::size_t high_at = low_at + 2 + 1 + 2;
  if (high_at + 2 > payload.size()) return greeting;
  greeting.capabilities |=
      (std::uint32_t{payload[high_at]} << 16) | (std::uint32_t{payload[high_at + 1]} << 24);
  // Then the scramble's length, ten reserved bytes, the rest of the scramble (at least
  // 13 bytes), and the login method's name up to its NUL (or the end: some servers
  // leave it out).
  const std::size_t length_at = high_at + 2;
  if ((greeting.capabilities & kClientPluginAuth) == 0 || length_at >= payload.size()) {
    return greeting;
  }
  const std::size_t scramble_rest =
      std::max<std::size_t>(13, payload[length_at] > 8 ? payload[length_at] - 8u : 0u);
  const std::size_t name_at = length_at + 1 + 10 + scramble_rest;
  if (name_at >= payload.size()) return greeting;
  const auto name_end =
      std::find(payload.begin() + static_cast<std::ptrdiff_t>(name_at), payload.end(), 0);
  greeting.auth_method.assign(payload.begin() + static_cast<std::ptrdiff_t>(name_at), name_end);
  return greeting;
}

}  // namespace platform::mysql
