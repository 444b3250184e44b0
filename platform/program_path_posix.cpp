#include <unistd.h>

#include <climits>

#include "platform/program_path.hpp"

namespace platform {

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

}  // namespace platform
