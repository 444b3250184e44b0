#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace platform::mysql {

// What the server's certificate must show.
struct TlsCheck {
  std::string host;  // as the operator wrote it: a name or an address
  unsigned port = 0;
  std::string ca_file;       // PEM file of trusted CAs; empty: the system's trust store
  bool check_chain = false;  // the certificate must lead to a trusted CA and be valid now
  bool check_name = false;   // ... and name `host`
  std::optional<std::chrono::steady_clock::time_point> deadline;  // for connecting
  bool sha1 = false;  // fingerprint as SHA-1 (what Connector/C 3.3 compares) or SHA-256
};

// Connects to the server on a connection of its own, asks for TLS as a client would
// before logging in, and, with
// `check_chain`, checks the certificate the server presents: its chain must lead to a
// trusted CA, it must be valid now and, with `check_name`, name the host. Nothing else
// is sent: no user name, no credential. Returns the certificate's fingerprint in hex,
// for the real session to insist on that very certificate (and so on TLS), or nullopt
// when the server offers no TLS. The error says why the certificate was refused
// (untrusted, wrong name, expired) or why the server could not be asked.
Result<std::optional<std::string>> CheckServerCertificate(const TlsCheck& check);

}  // namespace platform::mysql
