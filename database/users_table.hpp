#pragma once

#include "platform/error.hpp"
#include "platform/mysql/session.hpp"

namespace database {

// Whether the users table of the session's database can take the account's insert,
// read from information_schema without writing: each column the insert names holds
// what it writes there (text long enough, the role among an ENUM's values, the
// verified flag as a number or text), and every other column has a default, a
// generated value or takes NULL. The first column that cannot, in words that name
// it; the server's error where it could not be read.
platform::Status CheckUsersColumns(platform::mysql::Session& session);

}  // namespace database
