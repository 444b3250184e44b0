#include <stdlib.h>
#include <windows.h>

#include "platform/environment.hpp"
#include "platform/secure_memory.hpp"

namespace platform {

std::optional<std::string> GetEnvironment(const std::string& name) {
  // The ANSI variant would turn non-ASCII values into the code page's guesses:
  // read UTF-16 and convert to UTF-8.
  const int wide_name_size = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  std::wstring wide_name(static_cast<std::size_t>(wide_name_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide_name.data(), wide_name_size);

  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring wide(size, L'\0');
  // The value may be a password: wipe the UTF-16 copy on every way out. The buffer is
  // never reallocated below, so this covers every byte it held.
  struct WipeWide {
    std::wstring& text;
    ~WipeWide() { SecureWipe(text.data(), text.capacity() * sizeof(wchar_t)); }
  } wipe{wide};
  size = GetEnvironmentVariableW(wide_name.c_str(), wide.data(), size);
  wide.resize(size);
  if (wide.empty()) return std::string();
  const int utf8_size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                            nullptr, 0, nullptr, nullptr);
  std::string value(static_cast<std::size_t>(utf8_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), value.data(),
                      utf8_size, nullptr, nullptr);
  return value;
}

void UnsetEnvironment(const std::string& name) {
  // The C runtime keeps its own copy of the environment, which the client library reads.
  _putenv_s(name.c_str(), "");
  SetEnvironmentVariableA(name.c_str(), nullptr);
}

}  // namespace platform
