#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

// A new, empty folder of this process alone in the system's temporary folder, named
// "create-admin-<what>.XXXXXX", removed with all it holds when the object goes. The
// test programs of several builds run at the same time on one machine: a file name
// of a test's own choosing would be theirs together.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& what) {
    std::string name =
        (std::filesystem::temp_directory_path() / ("create-admin-" + what + ".XXXXXX")).string();
    if (mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
    }
    path_ = name;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
