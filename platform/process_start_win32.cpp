#include "platform/process_start.hpp"

namespace platform {

// Windows has no SIGPIPE, and its sockets are not numbered alongside the standard
// handles; a missing standard error handle makes log writes a no-op instead.
void PrepareProcess() noexcept {}

}  // namespace platform
