#include <stdlib.h>
#include <windows.h>

#include <string_view>

#include "platform/environment.hpp"
#include "platform/secure_memory.hpp"
#include "platform/utf16.hpp"

namespace platform {

Result<std::optional<std::string>> GetEnvironment(const std::string& name) {
  // The ANSI variant would turn non-ASCII values into the code page's guesses:
  // read UTF-16 and convert to UTF-8.
  const int wide_name_size = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  std::wstring wide_name(static_cast<std::size_t>(wide_name_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide_name.data(), wide_name_size);

  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_ENVVAR_NOT_FOUND) return std::optional<std::string>();
    if (error == ERROR_SUCCESS) return std::optional<std::string>(std::string());
    return Error("cannot read environment variable " + name + ": error " + std::to_string(error));
  }
  std::wstring wide(size, L'\0');
  // The value may be a password: wipe the UTF-16 copy on every way out. The buffer is
  // never reallocated below, so this covers every byte it held.
  struct WipeWide {
    std::wstring& text;
    ~WipeWide() { SecureWipe(text.data(), text.capacity() * sizeof(wchar_t)); }
  } wipe{wide};
  size = GetEnvironmentVariableW(wide_name.c_str(), wide.data(), size);
  if (size == 0 && GetLastError() != ERROR_SUCCESS) {
    return Error("cannot read environment variable " + name + ": error " +
                 std::to_string(GetLastError()));
  }
  wide.resize(size);
  // Strictly: a lone surrogate would otherwise become U+FFFD, and a password hashed
  // from that would never match what the operator typed.
  auto value =
      Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
  if (!value) return Error("environment variable " + name + " is not valid UTF-16");
  return std::optional<std::string>(std::move(value));
}

void UnsetEnvironment(const std::string& name) {
  // The C runtime keeps its own copy of the environment, which the client library reads.
  _putenv_s(name.c_str(), "");
  SetEnvironmentVariableA(name.c_str(), nullptr);
}

}  // namespace platform
