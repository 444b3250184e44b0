#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::mysql {

// The protocol's packet header: three bytes of payload length and a sequence number.
inline constexpr std::size_t kPacketHeaderBytes = 4;

// The payload length a packet header announces.
std::size_t PayloadLength(std::span<const std::uint8_t, kPacketHeaderBytes> header);

// What a server's greeting says about it.
struct Greeting {
  std::string server_version;
  std::uint32_t capabilities = 0;  // the upper half only where the server sent it
  // The login method the server asks for first; empty where it names none (the client
  // then answers as mysql_native_password).
  std::string auth_method;
  bool offers_tls() const;
};

// Whether the greeting's server signs its TLS certificate with the account's password
// hash after the login (MariaDB 11.4 and later), so that a client can check it without
// a CA.
bool SignsItsCertificate(const Greeting& greeting);

// Whether login method `method` lets the server prove the certificate that way: the
// methods whose password hash both sides know (mysql_native_password, client_ed25519,
// parsec).
bool ProvesTheCertificate(std::string_view method);

// Reads the payload of the first packet a server sends: its greeting (protocol 10), or
// an error packet in its place (too many connections, a blocked host), which becomes
// the error the client library would report for it. A payload that is neither is a
// malformed reply.
Result<Greeting> ParseGreeting(std::span<const std::uint8_t> payload);

}  // namespace platform::mysql
