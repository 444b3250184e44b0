#pragma once

#include <functional>
#include <string>

#include "platform/error.hpp"

namespace platform::mysql {

// Whether and how the link is encrypted, in the MySQL client's terms.
enum class TlsMode {
  kDisabled,        // plain TCP
  kPreferred,       // TLS when the server offers it, otherwise plain
  kRequired,        // TLS or no connection; the certificate is not checked
  kVerifyCa,        // TLS, the certificate chain leads to a trusted CA
  kVerifyIdentity,  // as kVerifyCa, and the certificate names the host
};

// How to reach and log in to the server. Each field goes to the client library as a
// field of its own; nothing is assembled into a string that another parser reads.
struct ConnectionConfig {
  std::string host;  // a name or an address that CheckHost accepts
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;  // the connection's default database, named at login
  TlsMode tls_mode = TlsMode::kDisabled;
  // For the verifying modes: a PEM file of trusted CAs; empty for the system's own.
  std::string tls_ca = {};
  // For REQUIRED and the verifying modes: the client's certificate and its private
  // key (PEM files), shown to the server on the connection that logs in; both empty
  // for none.
  std::string tls_cert = {};
  std::string tls_key = {};
  // The server's RSA public key (a PEM file), for the password exchanges of
  // sha256_password and caching_sha2_password on a plain link, instead of asking the
  // server for its key; empty to ask.
  std::string server_public_key = {};
  // Also allow the clear-text login method (mysql_clear_password), for tokens that a
  // cloud's IAM checks; only with a verifying mode, where the link is known to reach
  // the server.
  bool allow_cleartext = false;
  // Where set, read for each connection attempt instead of `password` (a token that
  // another process renews while the command waits).
  std::function<Result<std::string>()> password_source = {};
};

}  // namespace platform::mysql
