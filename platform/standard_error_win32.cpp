#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/standard_error.hpp"

namespace platform {
namespace {

// A console decodes bytes with its output code page (437, 850, 1252, ...), which would
// garble UTF-8: give it UTF-16 instead, leaving its code page as it is.
void WriteConsole(HANDLE console, std::string_view bytes) {
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 20));
  const int wide_size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  if (wide_size <= 0) return;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, wide.data(), wide_size);
  const wchar_t* next = wide.data();
  DWORD left = static_cast<DWORD>(wide.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(console, next, left, &written, nullptr) || written == 0) return;
    next += written;
    left -= written;
  }
}

}  // namespace

void WriteStandardError(std::string_view bytes) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;  // no standard error
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteConsole(handle, bytes);
    return;
  }
  // Pipes and files get the UTF-8 bytes as they are. WriteFile rather than the C
  // runtime, which would turn "\n" into "\r\n".
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace platform
