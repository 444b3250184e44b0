#include <windows.h>

#include <algorithm>

#include "platform/standard_error.hpp"

namespace platform {

void WriteStandardError(std::string_view bytes) {
  // WriteFile rather than the C runtime, which would turn "\n" into "\r\n".
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace platform
