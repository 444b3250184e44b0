#pragma once

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/mysql/connection_config.hpp"

namespace platform::mysql {

// Watches the greeting of the connection that the client library is about to make for
// `mysql` on this thread, and acts on it before the library answers: the decision
// about TLS is taken on the very connection that logs in, never on an earlier one that
// a load balancer may have sent elsewhere. With PREFERRED, a server that offers no TLS
// makes the library dial on as with DISABLED (it would otherwise take the plain link
// for a secure one, and caching_sha2_password would hand it the password in clear);
// with REQUIRED and the verifying modes, the link is cut before the library sends
// anything, and `Refusal()` says why; so too for a greeting that is malformed. With
// DISABLED it only watches. In every mode it follows the login after the greeting, so
// that AskedMethod() names the login method the server asked for last, which the
// library's own words do not always name right; with REQUIRED and PREFERRED it tells
// the TLS set-up whether the certificate can be checked through the password
// (CheckThroughPassword): then a switch to a method that cannot prove it is refused by
// the library before anything is sent. One gate per thread at a time; it disarms when
// destroyed.
class GreetingGate {
 public:
  GreetingGate(MYSQL* mysql, TlsMode mode);
  ~GreetingGate();
  GreetingGate(const GreetingGate&) = delete;
  GreetingGate& operator=(const GreetingGate&) = delete;

  // Why the gate stopped the login, where it did.
  const std::optional<Error>& Refusal() const { return refusal_; }

  // The login method the server asked for last: the greeting's (mysql_native_password
  // where it names none), or the one a switch request named; empty before a greeting.
  const std::string& AskedMethod() const { return asked_method_; }

  // Whether the server offered TLS and signs its certificate with the password hash
  // (MariaDB 11.4 and later).
  bool ServerSignsCertificate() const { return signs_certificate_; }

  // The library's report of every read on any connection: only reads of the watched
  // handle's greeting are looked at.
  void OnRead(MYSQL* mysql, const std::uint8_t* data, std::size_t length);

 private:
  void Decide();
  // Reads the server's packets after the greeting until the login ends.
  void FollowLogin(const std::uint8_t* data, std::size_t length);
  // Cuts the link before the library answers, for `why`.
  void Refuse(Error why);

  MYSQL* const mysql_;
  const TlsMode mode_;
  std::vector<std::uint8_t> greeting_;  // the bytes read so far, header included
  bool decided_ = false;
  std::optional<Error> refusal_;
  std::vector<std::uint8_t> login_;  // the login's bytes not yet read as whole packets
  bool logged_in_ = false;           // an OK or error packet ended the login
  std::string asked_method_;
  bool signs_certificate_ = false;
};

}  // namespace platform::mysql
