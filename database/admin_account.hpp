#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "database/waiting.hpp"
#include "platform/error.hpp"
#include "platform/mysql/pool.hpp"

namespace database {

// The administrator account every run makes sure of: its e-mail address is its
// identity, for the lookup, the insert and the report.
inline constexpr char adminEmail[] = "admin@quorlane.com";
inline constexpr char adminName[] = "Admin User";

// The administrator's account as this run finds it, on a session of DB taken for the
// run alone. The session goes back to the pool, and the admin lock with it, when the
// account goes.
//
// With DB_WAIT_SECONDS (WaitDeadline()), each step that fails because the server is
// not available yet (unreachable, read-only, or a cluster node that is not ready) is
// tried again, after a pause and a line saying why, on a new session (dialled anew, so
// a host name that moved to a new primary is followed), until the deadline; the lock
// and the lookup are taken again there before anything is written.
class AdminAccount {
 public:
  // Looks the account up, without the lock: the path every later run takes. A lookup
  // whose link breaks is tried once more on a new session. Fails when the lookup
  // failed without showing the account absent (only no row shows that); an error of
  // kind kNoSuchTable says the users table is missing.
  static platform::Result<AdminAccount> LookUp();

  // Takes the named lock that lets one run at a time create the account, then looks
  // again under it, on the same session (a new one where the link broke, once). On a
  // Galera node the lookup first waits for the node to apply what the cluster has
  // committed, and the lock, which holds on that node only, is not taken for the
  // cluster's. Where no lock holds for the whole server or cluster, and users.email
  // has no unique key to keep a second account out, one warning line says so and
  // names the remedy, once a run. Fails as LookUp does, or when the server could not
  // take the lock for any other reason than not supporting it.
  platform::Status LockAndLookAgain();

  // The id of the row found, as the server sent it ("NULL" for a NULL id); nullopt
  // while the account is absent.
  const std::optional<std::string>& existingID() const { return existing_id_; }

  // Whether the session survived: false when the server dropped it (and the lock with
  // it) while the run did other work, such as hashing.
  bool StillLocked() const;

  // Inserts the account with `hashedPassword` and returns the id the server generated
  // (read back where the key is not an auto-increment counter; "unknown" where even
  // that fails). Success means a committed row: a transaction that the server opened
  // for the session is committed, and a session left in one is an error. Where the
  // insert fails because the account exists by now (its unique key refused the row,
  // or a cluster's conflict rolled it back), or a new session finds it, existingID()
  // names it instead. An insert whose answer is lost is followed by a look on a new
  // session, under the lock: a row holding `hashedPassword` is this run's and counts as
  // created; none, and the insert's failure stands (within WaitDeadline(), it is made
  // again). The server's error otherwise.
  platform::Result<std::string> Insert(const std::string& hashedPassword);

  // After Insert failed: whether the account may hold its hash all the same (the
  // insert's answer was lost, and no session could look since).
  bool InsertOutcomeUnknown() const { return answer_lost_; }

  // The password hash stored in the account found, read under the lock (after
  // LockAndLookAgain) from the same row the lookup reports. The server's error, or
  // "no row" where the account went meanwhile.
  platform::Result<std::string> ReadStoredHash();

  // Replaces the hash ReadStoredHash read with `hashedPassword` in that row, only where
  // the row still holds it, and commits. False when it did not (another run or person
  // changed it meanwhile): nothing is written then. On a server that takes no writes
  // yet, within WaitDeadline(), it is tried again on a new session, under the lock.
  platform::Result<bool> ReplaceStoredHash(const std::string& hashedPassword);

  // For a run that writes nothing (DRY_RUN), each without the lock, on the session
  // the lookup used, waited for as every step is:
  //
  // The warning LockAndLookAgain would give on this server, found without taking the
  // lock (the server is asked whether it takes named locks at all).
  platform::Status WarnAsTheLockWould();
  // Prepares the insert and drops it unexecuted (the server checks the table, the
  // columns and the INSERT right), asks whether the server takes writes from this
  // session (a transaction begun for writing, rolled back at once: a replica refuses
  // it), then checks the columns (CheckUsersColumns): the server's error, or the first
  // column that cannot take the insert.
  platform::Status CheckInsert();
  // Prepares ReplaceStoredHash's update and drops it unexecuted, and asks whether the
  // server takes writes, as CheckInsert does: the server's error where the account may
  // not make the update.
  platform::Status CheckReplace();

  // Lets other runs go on: releases the lock (closing the session releases it too).
  void Unlock();

 private:
  AdminAccount();

  // Runs `step` on the session, taking one first where there is none. A step that may
  // be repeated (`repeatable`) whose link breaks is run once more on a new session;
  // any step that fails because the server is not available yet is run again on a
  // new one while the run may wait.
  platform::Status Run(const std::function<platform::Status()>& step, bool repeatable);
  // Closes the session and takes a new one.
  platform::Status Renew();

  platform::Status LookUpHere();
  platform::Status LockAndLookHere();
  platform::Status InsertHere(const std::string& hashedPassword);
  // Where the account found holds `hashedPassword` after an insert's answer was lost,
  // it is the row that insert wrote: reported as inserted, not as found.
  platform::Status ClaimIfWrittenHere(const std::string& hashedPassword);
  // After the insert failed with its answer lost: looks once on a new session. Nullopt
  // where the account turned up; `failure` otherwise.
  platform::Status LookAfterLostAnswer(const std::string& hashedPassword,
                                       const platform::Error& failure);
  platform::Status ReadStoredHashHere();

  // What ReadStoredHash read: the row's key, as the server keyed it (an integer, or
  // the bytes of any other key), and its hash.
  std::variant<std::int64_t, std::string> stored_key_;
  std::string stored_hash_;

  platform::mysql::Pool::Conn conn_;
  bool locked_ = false;
  // The session is new since the lock was last taken: an insert takes it first.
  bool renewed_ = false;
  std::optional<std::string> existing_id_;
  std::optional<std::string> inserted_id_;
  // An insert's answer was lost, and no look since has shown what it did.
  bool answer_lost_ = false;
  std::optional<Waiter> waiter_;
};

}  // namespace database
