/*
 * Hands out the generated id as a signed 64-bit value, refusing one above 9223372036854775807
 * instead of letting it turn negative.
 */
#include "platform/mysql/session.hpp"

#include <limits>
#include <string>

namespace platform::mysql {

Result<std::int64_t> ExecResult::LastInsertId() const {
  if (last_insert_id_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Error("last insert id " + std::to_string(last_insert_id_) +
                 " does not fit a signed 64-bit integer");
  }
  return static_cast<std::int64_t>(last_insert_id_);
}

}  // namespace platform::mysql
