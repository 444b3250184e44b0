#include <windows.h>

#include "platform/program_path.hpp"
#include "platform/utf16.hpp"

namespace platform {
namespace {

// `path` in the ANSI code page, or nullopt when that code page cannot hold it as it
// is: Windows would otherwise pick "best fit" characters and so name another file.
std::optional<std::string> ToAnsiExactly(const std::wstring& path) {
  if (GetACP() == CP_UTF8) {
    return Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
  }
  const int length = static_cast<int>(path.size());
  BOOL lossy = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), length, nullptr,
                                       0, nullptr, &lossy);
  if (size <= 0 || lossy) return std::nullopt;
  std::string ansi(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), length, ansi.data(), size,
                          nullptr, &lossy) != size ||
      lossy) {
    return std::nullopt;
  }
  return ansi;
}

}  // namespace

const char kPathSeparator = '\\';

// '<' and '>' are not allowed in Windows file names.
const char kNoSuchFolder[] = "<no folder>";

std::optional<std::string> ProgramDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return std::nullopt;
  return ToAnsiExactly(path.substr(0, separator));
}

}  // namespace platform
