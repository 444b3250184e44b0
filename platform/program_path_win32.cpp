#include <windows.h>

#include "platform/program_path.hpp"

namespace platform {

const char kPathSeparator = '\\';

std::string ProgramDirectory() {
  std::string path(MAX_PATH, '\0');
  while (true) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of("\\/"));
}

}  // namespace platform
