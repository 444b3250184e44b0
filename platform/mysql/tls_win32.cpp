#include "platform/mysql/tls.hpp"

// The library's TLS state of a connection, opaque here.
struct st_ma_pvio_tls;

// The library's own check, called with the checks the mode asks for instead of the
// ones it would choose. Part of Connector/C 3.4, linked statically on Windows.
extern "C" int ma_pvio_tls_verify_server_cert(st_ma_pvio_tls* ctls, unsigned int flags);

namespace platform::mysql {
namespace {

// What the session being dialled on this thread wants checked, for the callback.
struct Wanted {
  MYSQL* mysql = nullptr;
  TlsMode mode = TlsMode::kDisabled;
};
thread_local Wanted wanted;

// Called by the library once the TLS handshake is done, before the login. The library
// would pick its own checks: no host name for local addresses, and an untrusted local
// certificate let through without a CA file. This asks for exactly the mode's checks
// and makes any failure final.
int CheckAsTheModeSays(st_ma_pvio_tls* ctls, unsigned int) {
  if (wanted.mode == TlsMode::kRequired || wanted.mode == TlsMode::kPreferred) return 0;
  unsigned int flags = MARIADB_TLS_VERIFY_PERIOD | MARIADB_TLS_VERIFY_TRUST;
  if (wanted.mode == TlsMode::kVerifyIdentity) flags |= MARIADB_TLS_VERIFY_HOST;
  const int failed = ma_pvio_tls_verify_server_cert(ctls, flags);
  // Beyond "untrusted", so that the library ends the login instead of excusing it.
  if (failed != 0 && wanted.mysql != nullptr) {
    wanted.mysql->net.tls_verify_status |= MARIADB_TLS_VERIFY_ERROR;
  }
  return failed;
}

}  // namespace

// Schannel does the TLS; the certificate is checked by the library's own code, called
// from a callback with the mode's checks. PREFERRED checks nothing and leaves the
// library's check off: with it on, the library would refuse a server without TLS,
// which PREFERRED dials as DISABLED does (the greeting gate's part).
Status PrepareTls(MYSQL* mysql, const ConnectionConfig& config) {
  const my_bool on = 1;
  const my_bool off = 0;
  if (config.tls_mode == TlsMode::kPreferred) {
    const int failed = mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on) |
                       mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
    if (failed != 0) return Error("cannot configure the MySQL connection handle for TLS");
    return std::nullopt;
  }
  int failed = mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on) |
               mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  if (!config.tls_ca.empty()) {
    failed |= mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, config.tls_ca.c_str());
  }
  failed |= mysql_optionsv(mysql, MARIADB_OPT_TLS_VERIFICATION_CALLBACK,
                           reinterpret_cast<void*>(&CheckAsTheModeSays));
  if (failed != 0) return Error("cannot configure the MySQL connection handle for TLS");
  wanted = {mysql, config.tls_mode};
  return std::nullopt;
}

// The library's own words say why it refused a certificate.
// Schannel's build has no check through the password here: the link stays unchecked.
void CheckThroughPassword(MYSQL*, bool) {}
bool CheckedThroughPassword(MYSQL*) { return false; }
bool LibraryChecksThroughPassword() { return false; }

std::optional<Error> CertificateRefusal(MYSQL*) { return std::nullopt; }

}  // namespace platform::mysql
