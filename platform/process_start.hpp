#pragma once

namespace platform {

// Makes the process safe to run however it was started; call it first thing in main,
// before anything opens a file or a socket. On POSIX systems: a write to a pipe
// whose reader has gone fails instead of killing the process (SIGPIPE ignored), and
// descriptors 0, 1 and 2 are open (onto /dev/null where they were closed), so that
// no socket can become "standard error" and receive the log lines.
void PrepareProcess() noexcept;

}  // namespace platform
