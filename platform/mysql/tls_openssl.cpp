#include <errmsg.h>
#include <mysql.h>
// The library's connection internals, after <mysql.h>, which it needs.
#include <ma_pvio.h>

#include <string>

#include "platform/mysql/certificate_check.hpp"
#include "platform/mysql/tls.hpp"
#include "platform/os/os.hpp"

namespace platform::mysql {
namespace {

// Connector/C 3.4's MARIADB_OPT_TLS_VERIFICATION_CALLBACK, by its number: built
// against 3.3's headers, which lack the name, the program may still run on 3.4. A 3.3
// library refuses the number.
constexpr auto kVerificationCallbackOption = static_cast<mysql_option>(7031);

// The library's TLS state of a connection (MARIADB_TLS, the same in 3.3 and 3.4), whose
// header only builds of the library itself can include.
struct LibraryTls {
  void* data;
  MARIADB_PVIO* pvio;
  void* ssl;  // OpenSSL's SSL
};

// What the library's own certificate check found during the handshake, which the
// command's check replaces: Connector/C 3.4 goes on to demand more of a certificate it
// found untrusted. The same byte of the connection in 3.3, whose headers call it
// unused_2.
unsigned char& LibraryVerifyStatus(MYSQL* mysql) {
#if MARIADB_PACKAGE_VERSION_ID >= 30400
  return mysql->net.tls_verify_status;
#else
  return reinterpret_cast<unsigned char&>(mysql->net.unused_2);
#endif
}

// The library's mark for a certificate no CA vouches for (MARIADB_TLS_VERIFY_TRUST in
// 3.4's headers).
constexpr unsigned char kUntrusted = 1;

// The connection being dialled on this thread, for the callback and the refusal.
struct Attempt {
  MYSQL* mysql = nullptr;
  TlsCheck check;
  bool library_checks = false;  // Connector/C 3.3: the library's checks, its words
  std::optional<Error> refusal;
  // REQUIRED or PREFERRED, with a library that calls back (3.4) and a password to
  // prove anything with: the certificate may be checked through the password.
  bool through_password_possible = false;
  bool through_password = false;  // the greeting gate's decision
};
thread_local Attempt attempt;

// Called by the library once the TLS handshake of the login's connection is done,
// before it sends the login. The library would pick its own checks (no host name for
// local addresses, and an untrusted local certificate let through without a CA file);
// this checks what the mode asks. A refusal cuts the link at once, so that nothing
// crosses it whatever the library makes of the answer.
int CheckAsTheModeSays(void* tls, unsigned int) {
  const auto* ctls = static_cast<const LibraryTls*>(tls);
  MYSQL* mysql = ctls != nullptr && ctls->pvio != nullptr ? ctls->pvio->mysql : nullptr;
  if (mysql == nullptr) return 1;
  if (mysql == attempt.mysql && attempt.through_password_possible) {
    // REQUIRED and PREFERRED refuse no certificate here. Marked untrusted, it is checked
    // by the library once logged in: the server must then prove that it knows the
    // account's password hash, bound to this certificate, or the login fails.
    LibraryVerifyStatus(mysql) = attempt.through_password ? kUntrusted : 0;
    return 0;
  }
  auto refused = mysql == attempt.mysql
                     ? CheckCertificate(static_cast<ssl_st*>(ctls->ssl), attempt.check)
                     : Error("the TLS link belongs to no connection being dialled");
  if (!refused) {
    LibraryVerifyStatus(mysql) = 0;
    return 0;
  }
  attempt.refusal = std::move(refused);
  ShutdownSocket(static_cast<std::uintptr_t>(mysql_get_socket(mysql)));
  return 1;
}

}  // namespace

Status PrepareTls(MYSQL* mysql, const ConnectionConfig& config) {
  attempt = Attempt{mysql, {config.host, config.tls_ca, false}, false, std::nullopt};
  // The library's check through the password: 3.4 alone calls back, and an empty
  // password proves nothing.
  if ((config.tls_mode == TlsMode::kRequired || config.tls_mode == TlsMode::kPreferred) &&
      !config.password.empty() &&
      mysql_optionsv(mysql, kVerificationCallbackOption,
                     reinterpret_cast<void*>(&CheckAsTheModeSays)) == 0) {
    attempt.through_password_possible = true;
  }
  // TLS asked for; whether the server offers it is the greeting gate's to judge.
  const my_bool on = 1;
  const my_bool off = 0;
  int failed = mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on) |
               mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
  if (config.tls_mode == TlsMode::kVerifyCa || config.tls_mode == TlsMode::kVerifyIdentity) {
    attempt.check.check_name = config.tls_mode == TlsMode::kVerifyIdentity;
    if (mysql_optionsv(mysql, kVerificationCallbackOption,
                       reinterpret_cast<void*>(&CheckAsTheModeSays)) != 0) {
      // Connector/C 3.3 checks the chain and validity against a CA file during the
      // handshake and refuses what fails; the host name it checks when asked to, and
      // then against the system's CAs where no file is named. Both before the login.
      attempt.library_checks = true;
      if (!config.tls_ca.empty()) {
        failed |= mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, config.tls_ca.c_str());
      }
      if (attempt.check.check_name) {
        failed |= mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
      }
    }
  }
  if (failed != 0) return Error("cannot configure the MySQL connection handle for TLS");
  return std::nullopt;
}

void CheckThroughPassword(MYSQL* mysql, bool wanted) {
  if (mysql != attempt.mysql || !attempt.through_password_possible) return;
  attempt.through_password = wanted;
}

bool LibraryChecksThroughPassword() { return mysql_get_client_version() >= 30400; }

bool CheckedThroughPassword(MYSQL* mysql) {
  return LibraryChecksThroughPassword() && (LibraryVerifyStatus(mysql) & kUntrusted) != 0;
}

std::optional<Error> CertificateRefusal(MYSQL* mysql) {
  if (mysql != attempt.mysql) return std::nullopt;
  if (attempt.refusal) return attempt.refusal;
  if (attempt.through_password && mysql_errno(mysql) == CR_SSL_CONNECTION_ERROR) {
    return Error(
        "the server's certificate was not proven through the password: the server did not "
        "show that it knows the account's password hash (an impostor, or something between "
        "the command and the server)");
  }
  if (attempt.library_checks && mysql_errno(mysql) == CR_SSL_CONNECTION_ERROR) {
    return RefusalFromLibraryWords(mysql_error(mysql), attempt.check);
  }
  return std::nullopt;
}

}  // namespace platform::mysql
