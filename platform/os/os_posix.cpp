#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/os/os.hpp"

namespace platform {

// --- environment variables ------------------------------------------------------------

Result<std::optional<std::string>> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(value);
}

void UnsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

// --- local time -----------------------------------------------------------------------

LocalDateTime ToLocalTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm fields{};
  tzset();  // localtime_r need not read TZ by itself
  localtime_r(&seconds, &fields);
  return {fields.tm_year + 1900,
          fields.tm_mon + 1,
          fields.tm_mday,
          fields.tm_hour,
          fields.tm_min,
          fields.tm_sec,
          static_cast<int>(fields.tm_gmtoff / 60)};
}

// --- process start --------------------------------------------------------------------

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

// --- program path ---------------------------------------------------------------------

const char kPathSeparator = '/';

// Nothing can lie below a file that is not a folder.
const char kNoSuchFolder[] = "/dev/null/none";

std::optional<std::string> ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(path)) return std::nullopt;
  std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/'));
}

// --- secure random --------------------------------------------------------------------

Status FillSecureRandom(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("secure random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return std::nullopt;
}

// --- socket checks --------------------------------------------------------------------

bool SocketIdleAndOpen(std::uintptr_t socket) noexcept {
  // poll() skips a negative descriptor and would report it idle.
  const int fd = static_cast<int>(socket);
  if (fd < 0 || static_cast<std::uintptr_t>(fd) != socket) return false;
  pollfd entry{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // Readable, hung up or in error: whatever is there, the session is out of step.
  return ready == 0;
}

void SetSocketTimeouts(std::uintptr_t socket, int timeout_ms) noexcept {
  const timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

void ShutdownSocket(std::uintptr_t socket) noexcept {
  shutdown(static_cast<int>(socket), SHUT_RDWR);
}

namespace {

int WaitForSocket(std::uintptr_t socket, bool read, int timeout_ms) {
  const int fd = static_cast<int>(socket);
  pollfd entry{fd, static_cast<short>(read ? POLLIN : POLLOUT), 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, timeout_ms > 0 ? timeout_ms : -1);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) errno = ETIMEDOUT;
  if (ready <= 0) return ready;
  // A connection attempt that failed: its cause is pending on the socket. Taken here,
  // it reaches the library's error text through errno; the library reads it too late.
  if (!read && (entry.revents & POLLERR) != 0) {
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
      errno = error;
      return -1;
    }
  }
  return ready;
}

}  // namespace

int (*const kSocketWait)(std::uintptr_t, bool, int) = &WaitForSocket;

// --- failed connections ---------------------------------------------------------------

std::optional<std::string> ConnectFailureWords(int code) {
  switch (code) {
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "no answer in time";
    case EHOSTUNREACH:
      return "host unreachable";
    case ENETUNREACH:
      return "network unreachable";
    case ECONNRESET:
      return "connection reset";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> ResolveFailureWords(int code) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return "does not resolve";
    case EAI_AGAIN:
      return "could not be resolved just now (the name service did not answer)";
    case EAI_FAIL:
      return "could not be resolved (the name service failed)";
    default:
      return std::nullopt;
  }
}

bool InContainer() {
  if (access("/.dockerenv", F_OK) == 0 || access("/run/.containerenv", F_OK) == 0) return true;
  std::FILE* groups = std::fopen("/proc/1/cgroup", "re");
  if (groups == nullptr) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof(line), groups) != nullptr) {
    const std::string_view text(line);
    for (const char* mark : {"docker", "kubepods", "containerd", "libpod"}) {
      found = found || text.find(mark) != std::string_view::npos;
    }
  }
  std::fclose(groups);
  return found;
}

// --- standard error -------------------------------------------------------------------

void WriteStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to report it
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace platform
