#pragma once

#include "platform/error.hpp"

namespace platform {

// Makes the process safe to run however it was started; call it first thing in main,
// before anything opens a file or a socket, and end the process if it fails. On
// POSIX systems: a write to a pipe whose reader has gone fails instead of killing the
// process (SIGPIPE ignored), and descriptors 0, 1 and 2 are open (onto /dev/null
// where they were closed), so that no socket can become "standard error" and receive
// the log lines; it fails when one of them cannot be filled. On Linux the process
// also never dumps core and is not dumpable, so the passwords it holds cannot end up
// in a core file, and its environment is readable by root only.
Status PrepareProcess();

}  // namespace platform
