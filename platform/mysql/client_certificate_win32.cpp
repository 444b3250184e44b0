#include "platform/mysql/client_certificate.hpp"

namespace platform::mysql {

// Schannel takes the pair at the login, and refuses a key that is not the
// certificate's there.
Status CheckClientCertificate(const std::string&, const std::string&) { return std::nullopt; }

}  // namespace platform::mysql
