#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/secret_file.hpp"
#include "platform/secure_memory.hpp"

namespace platform {
namespace {

// The folder a new file at `path` goes into, ending in '/'; "." for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

Result<std::string> ReadSecretFile(const std::string& path, std::size_t limit) {
  // Looked at before it is opened: opening a device can act (rewind a tape, start a
  // watchdog), and opening a FIFO lets its writer go on.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) return Error(std::strerror(errno));
  if (!S_ISREG(named.st_mode)) return Error("not a regular file");
  // Non-blocking all the same, should the path have changed since.
  Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return Error(std::strerror(errno));
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return Error(std::strerror(errno));
  if (!S_ISREG(info.st_mode) || info.st_dev != named.st_dev || info.st_ino != named.st_ino) {
    return Error("not a regular file");
  }
  if (static_cast<unsigned long long>(info.st_size) > limit) {
    return Error("larger than " + std::to_string(limit) + " bytes");
  }
  // One byte more than allowed, to notice a file that grew since fstat.
  std::string content(limit + 1, '\0');
  std::size_t length = 0;
  while (length < content.size()) {
    const ssize_t got = read(file.fd, content.data() + length, content.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      SecureWipe(content.data(), content.size());
      return Error(std::strerror(error));
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  if (length > limit) {
    SecureWipe(content.data(), content.size());
    return Error("larger than " + std::to_string(limit) + " bytes");
  }
  content.resize(length);  // shrinking keeps the buffer: nothing is copied elsewhere
  return content;
}

Status WriteNewSecretFile(const std::string& path, std::string_view content) {
  // O_EXCL: never an existing file, and never through a symbolic link.
  Descriptor file{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0) return Error(std::strerror(errno));
  auto failed = [&](int error) {
    unlink(path.c_str());
    return Error(std::strerror(error));
  };
  while (!content.empty()) {
    const ssize_t written = write(file.fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return failed(written < 0 ? errno : EIO);
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (fsync(file.fd) != 0) return failed(errno);
  // The new name is on disk too once its folder is.
  Descriptor directory{open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.fd >= 0) fsync(directory.fd);
  return std::nullopt;
}

Status CheckNewSecretFile(const std::string& path) {
  struct stat there {};
  if (lstat(path.c_str(), &there) == 0) return Error(std::strerror(EEXIST));
  if (errno != ENOENT) return Error(std::strerror(errno));
  // As this process's own user and groups would be checked when it creates the file.
  if (faccessat(AT_FDCWD, FolderOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return Error(std::strerror(errno));
  }
  return std::nullopt;
}

void RemoveSecretFile(const std::string& path) { unlink(path.c_str()); }

}  // namespace platform
