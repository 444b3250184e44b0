#pragma once

#include <string>

#include "platform/error.hpp"

namespace platform::mysql {

// Whether the PEM files `certificate` and `key` (an unencrypted private key) belong
// together, so that the server can be shown the certificate: the reason when not. On
// Linux checked here with OpenSSL (client_certificate_openssl.cpp); on Windows the
// client library (Schannel) reads and pairs them at the login, so nothing is checked
// before (client_certificate_win32.cpp).
Status CheckClientCertificate(const std::string& certificate, const std::string& key);

}  // namespace platform::mysql
