#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/mysql/pool.hpp"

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

// Opens a pool of sessions described by `config` without contacting the server.
// Every session logs in over TCP (also for "localhost"), with TLS as `tls_mode` says
// (the server's certificate checked as the mode asks on the connection that logs in,
// before any credential is sent; a client certificate is offered there), announcing
// utf8mb4_general_ci, with only the native password, caching SHA-2, SHA-256 and ed25519
// methods allowed, autocommit on, no reconnect and no option files. DATE, DATETIME and
// TIMESTAMP values are read in the process's local time zone (Row::Time). Each
// connection attempt (TCP, the server's greeting, TLS, the login) gives up at
// `deadline` (after one second where less is left), and without one after a fixed
// limit of its own. Fails for a host that CheckHost refuses,
// and for what the client library cannot do as asked (a pinned server key with a
// library that would not use it).
Result<std::unique_ptr<Pool>> Open(ConnectionConfig config,
                                   std::optional<Deadline> deadline = std::nullopt);

}  // namespace platform::mysql
