#include "platform/mysql/client_certificate.hpp"
#include "platform/os/secret_file.hpp"
#include "platform/secure_memory.hpp"

namespace platform::mysql {

// Schannel takes the pair at the login, and refuses a key that is not the
// certificate's there. What it can read at all is checked here: the client library
// parses only an RSA key in PKCS#1 form.
Status CheckClientCertificate(const std::string&, const std::string& key) {
  constexpr std::size_t kMaxKeyFileSize = 64 * 1024;
  auto content = ReadSecretFile(key, kMaxKeyFileSize);
  if (!content.ok()) return content.error();
  const bool pkcs1 = content.value().find("-----BEGIN RSA PRIVATE KEY-----") != std::string::npos;
  SecureWipe(content.value().data(), content.value().size());
  if (!pkcs1) {
    return Error(
        "the Windows program reads only an RSA key in PKCS#1 form (\"-----BEGIN RSA PRIVATE "
        "KEY-----\"): convert it with openssl pkey -in KEY -traditional -out KEY.rsa");
  }
  return std::nullopt;
}

}  // namespace platform::mysql
