#pragma once

#include <string>

#include "platform/error.hpp"
#include "platform/mysql/session.hpp"

namespace database {

// How long a run waits for the lock while another run holds it.
inline constexpr int kAdminLockSeconds = 60;

// The outcome of asking for the lock.
struct AdminLock {
  bool held = false;
  std::string refusal;  // when not held: why the server takes no named locks
};

// Takes the server's named lock that lets one run at a time look the administrator up
// and create it, on `session`, for the session's database ("create-admin:", the first
// 42 characters of its name, ':' and the name's CRC-32 in hex: at most 64 characters).
// Waits up to kAdminLockSeconds while another run holds it, or, where the session's
// answers are due sooner (the run waits for the database), within that. Not held where
// the server says it takes no named locks (some cluster modes); an error, naming the
// session that held it, when another one held it all that time, and an error for any
// other failure (a statement time limit, a killed query, a failed link).
platform::Result<AdminLock> LockAdmin(platform::mysql::Session& session);

// Whether LockAdmin would hold the lock on `session`'s server, asked without taking
// it (IS_FREE_LOCK): held false, with the server's words, where the server takes no
// named locks. Any other failure is an error.
platform::Result<AdminLock> CanLockAdmin(platform::mysql::Session& session);

// Releases the lock taken on `session`; closing the session releases it too.
void UnlockAdmin(platform::mysql::Session& session);

}  // namespace database
