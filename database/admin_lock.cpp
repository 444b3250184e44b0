#include "database/admin_lock.hpp"

namespace database {
namespace {

// The lock's name, computed by the server from the session's database so that every
// run on that database names the same lock.
constexpr char kLockName[] =
    "CONCAT('create-admin:', LEFT(DATABASE(), 42), ':', HEX(CRC32(DATABASE())))";

}  // namespace

platform::Result<AdminLock> LockAdmin(platform::mysql::Session& session) {
  const std::string lock = std::string("SELECT GET_LOCK(") + kLockName + ", " +
                           std::to_string(kAdminLockSeconds) + "), " + kLockName;
  auto row = session.QueryRow(lock, {});
  if (!row.ok()) {
    // A server error, rather than a failed link, is the server refusing named locks.
    if (row.error().kind() != platform::ErrorKind::kOther) return row.error();
    return AdminLock{false, row.error().message()};
  }
  const auto name = row.value().Display(1);
  const std::string named = name.ok() ? " \"" + name.value() + "\"" : "";
  auto got = row.value().Text(0);
  if (!got.ok()) return platform::Error("the server could not take the lock" + named);
  if (got.value() != "1") {
    return platform::Error("another run held the lock" + named + " for " +
                           std::to_string(kAdminLockSeconds) + " s");
  }
  return AdminLock{true, ""};
}

void UnlockAdmin(platform::mysql::Session& session) {
  // A lock that cannot be released here goes with the session when it closes.
  (void)session.QueryRow(std::string("SELECT RELEASE_LOCK(") + kLockName + ")", {});
}

}  // namespace database
