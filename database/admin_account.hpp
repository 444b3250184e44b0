#pragma once

#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/mysql/pool.hpp"

namespace database {

// The administrator account every run makes sure of: its e-mail address is its
// identity, for the lookup, the insert and the report.
inline constexpr char adminEmail[] = "admin@quorlane.com";
inline constexpr char adminName[] = "Admin User";

// A session of DB taken for this run alone, with the admin lock held on it where the
// server takes named locks, and what the lookup there found. The lock goes with the
// session, and the session back to the pool, when the account goes.
class AdminAccount {
 public:
  // Takes a session and the lock, then looks the account up there. Both are safe to
  // repeat, so where the link breaks they are tried once more on a new session. A
  // server that takes no named locks is said once, in a warning line. Fails when the
  // lock or the lookup failed, also when the lookup failed without showing the account
  // absent (only no row, or no users table, shows that).
  static platform::Result<AdminAccount> LockAndLookUp();

  // The id of the row the lookup found, as the server sent it ("NULL" for a NULL id);
  // nullopt when the account is absent.
  const std::optional<std::string>& existingID() const { return existing_id_; }

  // Whether the session survived: false when the server dropped it (and the lock with
  // it) while the run did other work, such as hashing.
  bool StillLocked() const;

  // Inserts the account with `hashedPassword` and returns the id the server generated
  // (read back where the key is not an auto-increment counter; "unknown" where even
  // that fails). Reports success only for a committed row: a transaction that the
  // server opened for the session is committed, and a session left in one is an
  // error. The server's error otherwise.
  platform::Result<std::string> Insert(const std::string& hashedPassword);

  // Lets other runs go on: releases the lock (closing the session releases it too).
  void Unlock();

 private:
  AdminAccount(platform::mysql::Pool::Conn conn, bool locked,
               std::optional<std::string> existing_id)
      : conn_(std::move(conn)), locked_(locked), existing_id_(std::move(existing_id)) {}

  platform::mysql::Pool::Conn conn_;
  bool locked_;
  std::optional<std::string> existing_id_;
};

}  // namespace database
