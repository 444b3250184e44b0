#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/process_start.hpp"

namespace platform {
namespace {

// Opens /dev/null onto the closed descriptor `fd`, the lowest free one, which open()
// takes. Read-write where possible; a read-only /dev/null (seen in sandboxes) still
// serves read-only or write-only: what matters is that the number is taken.
Status FillDescriptor(int fd) {
  int last_error = 0;
  for (const int mode : {O_RDWR, O_RDONLY, O_WRONLY}) {
    const int opened = open("/dev/null", mode);
    if (opened == fd) return std::nullopt;
    last_error = errno;
    if (opened >= 0) close(opened);
  }
  return Error("cannot open /dev/null onto closed descriptor " + std::to_string(fd) + ": " +
               std::strerror(last_error));
}

void ForbidCoreDumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace

Status PrepareProcess() {
  ForbidCoreDumps();
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (auto error = FillDescriptor(fd)) return error;
  }
  return std::nullopt;
}

}  // namespace platform
