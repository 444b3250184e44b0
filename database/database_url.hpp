#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace database {

// The settings a DATABASE_URL gives, by the name of the setting each stands for
// (DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME, DB_SSL_MODE, DB_SSL_CA,
// DB_SSL_CERT, DB_SSL_KEY), as text for that setting's own parser.
using UrlSettings = std::map<std::string, std::string, std::less<>>;

// Reads mysql://user:password@host:port/database?ssl-mode=...&ssl-ca=...&ssl-cert=...
// &ssl-key=... (MySQL Shell's parameter names; "[::1]" for an IPv6 host; the scheme
// may be mariadb:// too, in any case). The user,
// password, database and parameter values are percent-decoded exactly once; the host
// is taken as written. What the URL leaves out is not in the result. Errors say which
// part is wrong and never repeat any of the URL after its scheme: it holds a password.
platform::Result<UrlSettings> ParseDatabaseUrl(std::string_view url);

}  // namespace database
