#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "platform/mysql/client_certificate.hpp"

namespace platform::mysql {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Never asks for a passphrase: an encrypted key fails to load.
int NoPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

Status CheckClientCertificate(const std::string& certificate, const std::string& key) {
  std::unique_ptr<std::FILE, FileCloser> certificate_file(std::fopen(certificate.c_str(), "rb"));
  std::unique_ptr<std::FILE, FileCloser> key_file(std::fopen(key.c_str(), "rb"));
  if (!certificate_file || !key_file) return Error("cannot open the certificate or the key");
  std::unique_ptr<X509, X509Free> x509(
      PEM_read_X509(certificate_file.get(), nullptr, NoPassphrase, nullptr));
  std::unique_ptr<EVP_PKEY, KeyFree> private_key(
      PEM_read_PrivateKey(key_file.get(), nullptr, NoPassphrase, nullptr));
  ERR_clear_error();
  if (!x509) return Error("the certificate cannot be read as PEM");
  if (!private_key) return Error("the key cannot be read as an unencrypted PEM private key");
  if (X509_check_private_key(x509.get(), private_key.get()) != 1) {
    ERR_clear_error();
    return Error("the key is not the certificate's");
  }
  return std::nullopt;
}

}  // namespace platform::mysql
