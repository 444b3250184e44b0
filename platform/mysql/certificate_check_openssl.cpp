#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "platform/mysql/certificate_check.hpp"
#include "platform/mysql/server_probe.hpp"

namespace platform::mysql {
namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* pointer) const noexcept { Free(pointer); }
};
using SslCtx = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;
using X509Store = std::unique_ptr<X509_STORE, Freer<X509_STORE, X509_STORE_free>>;
using X509StoreCtx = std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Runs the TLS handshake on the link, waiting within its deadline.
Status Handshake(SSL* ssl, TcpLink& link) {
  while (true) {
    const int result = SSL_connect(ssl);
    if (result == 1) return std::nullopt;
    const int reason = SSL_get_error(ssl, result);
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
      char text[256] = "the server closed the link";
      if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof(text));
      return Error(std::string("TLS handshake failed: ") + text);
    }
    if (!link.Wait(reason == SSL_ERROR_WANT_READ)) {
      return Error("TLS handshake failed: timed out", ErrorKind::kUnavailable);
    }
  }
}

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

// Checks the chain the server sent against the trusted CAs, the validity period and,
// where asked, the host name or address.
Status Verify(SSL* ssl, const TlsCheck& check) {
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

std::string Fingerprint(X509* certificate, bool sha1) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, sha1 ? EVP_sha1() : EVP_sha256(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace

Result<std::optional<std::string>> CheckServerCertificate(const TlsCheck& check) {
  auto looked = LookAtServer(check.host, check.port, check.deadline);
  if (!looked.ok()) return looked.error();
  Probe& probe = looked.value();
  if (!probe.greeting.offers_tls()) return std::optional<std::string>();
  if (auto error = AskForTls(probe)) return *error;

  SslCtx context(SSL_CTX_new(TLS_client_method()));
  if (!context) return Error("cannot set up TLS");
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // The handshake itself checks nothing: Verify does, to say exactly why it refuses.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  Ssl ssl(SSL_new(context.get()));
  if (!ssl || SSL_set_fd(ssl.get(), static_cast<int>(probe.link.native())) != 1) {
    return Error("cannot set up TLS");
  }
  // Server name indication, for names only.
  in6_addr ignored{};
  if (inet_pton(AF_INET, check.host.c_str(), &ignored) != 1 &&
      inet_pton(AF_INET6, check.host.c_str(), &ignored) != 1) {
    // SSL_set_tlsext_host_name, without the macro's C cast.
    SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(check.host.c_str()));
  }
  if (auto error = Handshake(ssl.get(), probe.link)) return *error;
  if (check.check_chain) {
    if (auto error = Verify(ssl.get(), check)) return *error;
  }
  X509* certificate = SSL_get0_peer_certificate(ssl.get());
  if (certificate == nullptr) return Error("the server sent no certificate");
  return std::optional<std::string>(Fingerprint(certificate, check.sha1));
}

}  // namespace platform::mysql
