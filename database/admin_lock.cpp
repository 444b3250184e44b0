#include "database/admin_lock.hpp"

#include <algorithm>
#include <chrono>

namespace database {
namespace {

// The lock's name, computed by the server from the session's database so that every
// run on that database names the same lock.
constexpr char kLockName[] =
    "CONCAT('create-admin:', LEFT(DATABASE(), 42), ':', HEX(CRC32(DATABASE())))";

// How long to wait for the lock: kAdminLockSeconds, or where the session's answers are
// due sooner, whole seconds that leave one of them for the answer.
int LockSeconds(const platform::mysql::Session& session) {
  const auto due = session.AnswerDeadline();
  if (!due) return kAdminLockSeconds;
  const auto left =
      std::chrono::floor<std::chrono::seconds>(*due - std::chrono::steady_clock::now());
  return static_cast<int>(
      std::clamp<std::chrono::seconds::rep>(left.count() - 1, 0, kAdminLockSeconds));
}

}  // namespace

platform::Result<AdminLock> LockAdmin(platform::mysql::Session& session) {
  const int seconds = LockSeconds(session);
  const std::string lock = std::string("SELECT GET_LOCK(") + kLockName + ", " +
                           std::to_string(seconds) + "), " + kLockName;
  auto row = session.QueryRow(lock, {});
  if (!row.ok()) {
    // Only a server that says it cannot do this runs without the lock. Any other
    // error (a statement time limit, a KILL QUERY) leaves the lock to whoever holds
    // it, and going on would not be safe.
    if (row.error().kind() != platform::ErrorKind::kUnsupported) return row.error();
    return AdminLock{false, row.error().message()};
  }
  const auto name = row.value().Display(1);
  const std::string named = name.ok() ? " \"" + name.value() + "\"" : "";
  auto got = row.value().Text(0);
  if (!got.ok()) return platform::Error("the server could not take the lock" + named);
  if (got.value() != "1") {
    // Any account can take the lock, so say who has it.
    auto holder = session.QueryRow(std::string("SELECT IS_USED_LOCK(") + kLockName + ")", {});
    const auto id = holder.ok() ? holder.value().Text(0) : holder.error();
    const std::string who =
        id.ok() ? "the session with connection id " + id.value() : "another session";
    const std::string waited =
        seconds < kAdminLockSeconds
            ? "the " + std::to_string(seconds) + " s that were left of the wait (DB_WAIT_SECONDS)"
            : std::to_string(seconds) + " s";
    return platform::Error(who + " held the lock" + named + " for " + waited);
  }
  return AdminLock{true, ""};
}

platform::Result<AdminLock> CanLockAdmin(platform::mysql::Session& session) {
  auto row = session.QueryRow(std::string("SELECT IS_FREE_LOCK(") + kLockName + ")", {});
  if (row.ok()) return AdminLock{true, ""};
  if (row.error().kind() != platform::ErrorKind::kUnsupported) return row.error();
  return AdminLock{false, row.error().message()};
}

void UnlockAdmin(platform::mysql::Session& session) {
  // A lock that cannot be released here goes with the session when it closes.
  (void)session.QueryRow(std::string("SELECT RELEASE_LOCK(") + kLockName + ")", {});
}

}  // namespace database
