#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/mysql/certificate_check.hpp"

namespace platform::mysql {
namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* pointer) const noexcept { Free(pointer); }
};
using X509Store = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;
using X509StoreCtx = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Why the chain or the name did not pass, in the operator's words.
Error Refused(const TlsCheck& check, int reason) {
  const std::string detail = X509_verify_cert_error_string(reason);
  switch (reason) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return Error("the server's certificate has expired (" + detail + ")");
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return Error("the server's certificate is not valid yet (" + detail + ")");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return Error("the server's certificate does not name " + check.host);
    default:
      return Error("the server's certificate is not trusted (" + detail + ")");
  }
}

}  // namespace

// Checks the chain the server sent against the trusted CAs, the validity period and,
// where asked, the host name or address.
Status CheckCertificate(SSL* ssl, const TlsCheck& check) {
  X509* leaf = SSL_get0_peer_certificate(ssl);
  if (leaf == nullptr) return Error("the server sent no certificate");
  X509Store store(X509_STORE_new());
  if (!store) return Error("cannot set up certificate verification");
  const int loaded = check.ca_file.empty()
                         ? X509_STORE_set_default_paths(store.get())
                         : X509_STORE_load_file(store.get(), check.ca_file.c_str());
  if (loaded != 1) {
    return Error("cannot read the trusted CAs from \"" + check.ca_file + "\"");
  }
  X509StoreCtx context(X509_STORE_CTX_new());
  if (!context ||
      X509_STORE_CTX_init(context.get(), store.get(), leaf, SSL_get_peer_cert_chain(ssl)) != 1) {
    return Error("cannot set up certificate verification");
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (check.check_name) {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is matched against the certificate's IP entries, a name against its
    // DNS entries.
    const bool address = X509_VERIFY_PARAM_set1_ip_asc(param, check.host.c_str()) == 1;
    if (!address && X509_VERIFY_PARAM_set1_host(param, check.host.c_str(), 0) != 1) {
      return Error("cannot set up certificate verification");
    }
  }
  if (X509_verify_cert(context.get()) != 1) {
    return Refused(check, X509_STORE_CTX_get_error(context.get()));
  }
  return std::nullopt;
}

std::optional<Error> RefusalFromLibraryWords(std::string_view words, const TlsCheck& check) {
  // Connector/C 3.3 says "TLS/SSL error: " and OpenSSL's words for the verification
  // error, or its own words for a name that does not match.
  if (words.ends_with("Validation of SSL server certificate failed")) {
    return Refused(check, X509_V_ERR_HOSTNAME_MISMATCH);
  }
  constexpr int kPastLastReason = 128;  // OpenSSL 3 numbers them from 1 to below 100
  for (int reason = X509_V_ERR_UNSPECIFIED; reason < kPastLastReason; ++reason) {
    const std::string_view known = X509_verify_cert_error_string(reason);
    if (!known.empty() && words.ends_with(known)) return Refused(check, reason);
  }
  return std::nullopt;
}

}  // namespace platform::mysql
