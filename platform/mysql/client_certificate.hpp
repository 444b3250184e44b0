#pragma once

#include <string>

#include "platform/error.hpp"

namespace platform::mysql {

// Whether the PEM files `certificate` and `key` (an unencrypted private key) can
// serve together, so that the server can be shown the certificate: the reason when
// not. On Linux checked here with OpenSSL: the key is the certificate's
// (client_certificate_openssl.cpp). On Windows the client library (Schannel) pairs
// them at the login; checked here is only that it can read the key, an RSA key in
// PKCS#1 form (client_certificate_win32.cpp).
Status CheckClientCertificate(const std::string& certificate, const std::string& key);

}  // namespace platform::mysql
