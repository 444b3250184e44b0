#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

struct ssl_st;  // OpenSSL's SSL

namespace platform::mysql {

// What the server's certificate must show.
struct TlsCheck {
  std::string host;         // as the operator wrote it: a name or an address
  std::string ca_file;      // PEM file of trusted CAs; empty: the system's trust store
  bool check_name = false;  // the certificate must also name `host`
};

// Checks the certificate that the server presented on the TLS session `ssl`: its chain
// must lead to a trusted CA, it must be valid now and, with `check_name`, name the
// host. The error says why it was refused (untrusted, wrong name, expired).
Status CheckCertificate(ssl_st* ssl, const TlsCheck& check);

// The same refusal from the client library's own words for it ("certificate has
// expired", "Validation of SSL server certificate failed"); nullopt for other words.
std::optional<Error> RefusalFromLibraryWords(std::string_view words, const TlsCheck& check);

}  // namespace platform::mysql
