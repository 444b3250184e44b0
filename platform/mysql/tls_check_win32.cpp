#include "platform/mysql/tls_check.hpp"

namespace platform::mysql {

// The Windows program has no certificate check of its own yet. The client library's
// (Schannel) cannot be told to check the chain without the host name, and skips the
// name for local addresses, so it could not honour either mode exactly: refused.
Result<std::optional<std::string>> CheckServerCertificate(const TlsCheck&) {
  return Error("VERIFY_CA and VERIFY_IDENTITY are not available in the Windows program yet: "
               "use REQUIRED");
}

}  // namespace platform::mysql
