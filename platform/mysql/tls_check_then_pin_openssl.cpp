#include <string>

#include "platform/mysql/certificate_check.hpp"
#include "platform/mysql/tls.hpp"

namespace platform::mysql {
namespace {

// Connector/C 3.4 compares certificate fingerprints of any SHA-2 size (and may be
// built without SHA-1); 3.3 only SHA-1.
constexpr unsigned long kSha256FingerprintVersion = 30400;

}  // namespace

// The library's own certificate checks stay off: their rules differ between versions
// (3.4 skips the name for local addresses and, without a CA file, lets an untrusted
// local certificate pass). Instead the certificate is checked as the mode asks on a
// link of its own that carries no credential (CheckServerCertificate), and the session
// insists on that very certificate by its fingerprint before it sends any. The
// fingerprint also makes the library refuse a server without TLS, where it would
// otherwise go on plain. PREFERRED looks the same way, checking nothing of the
// certificate, and then pins it or dials plain.
Status PrepareTls(MYSQL* mysql, const ConnectionConfig& config, std::optional<Deadline> deadline) {
  const bool check_chain =
      config.tls_mode == TlsMode::kVerifyCa || config.tls_mode == TlsMode::kVerifyIdentity;
  // The extra connection: the certificate is checked there, before the session's own.
  auto checked = CheckServerCertificate({config.host, config.port, config.tls_ca, check_chain,
                                         config.tls_mode == TlsMode::kVerifyIdentity, deadline,
                                         mysql_get_client_version() < kSha256FingerprintVersion});
  if (!checked.ok()) return checked.error();
  if (!checked.value()) {
    // PREFERRED, and the server offers no TLS: the session is dialled exactly as with
    // DISABLED. Asking the library for TLS here would leave it believing a plain link
    // secure, and caching_sha2_password would then hand it the password in clear.
    if (config.tls_mode == TlsMode::kPreferred) return std::nullopt;
    return Error("TLS is required, but the server does not offer it");
  }
  const my_bool on = 1;
  const my_bool off = 0;
  if (mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on) != 0 ||
      mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off) != 0 ||
      mysql_optionsv(mysql, MARIADB_OPT_TLS_PEER_FP, checked.value()->c_str()) != 0) {
    return Error("cannot configure the MySQL connection handle for TLS");
  }
  return std::nullopt;
}

}  // namespace platform::mysql
