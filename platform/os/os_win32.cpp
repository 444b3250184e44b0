#include <windows.h>
#include <winsock2.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>
#include <stdlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "platform/os/os.hpp"
#include "platform/secure_memory.hpp"
#include "platform/utf16.hpp"

namespace platform {

// --- environment variables ------------------------------------------------------------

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

// --- local time -----------------------------------------------------------------------

LocalDateTime ToLocalTime(std::chrono::system_clock::time_point when) {
  // The system's time zone, as a Windows operator expects; TZ is not consulted (the C
  // runtime would read region names as UTC and apply US summer-time rules).
  constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;  // in 100 ns units
  const long long ticks =
      std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
          when.time_since_epoch())
          .count() +
      kUnixEpochAsFileTime;
  FILETIME utc_file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FILETIME local_file{};
  int offset_minutes = 0;
  if (FileTimeToSystemTime(&utc_file, &utc) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) &&
      SystemTimeToFileTime(&local, &local_file)) {
    // Whole seconds on both sides: the difference is the zone's offset then.
    auto whole = [](const FILETIME& file) {
      return ((static_cast<long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime) /
             10000000LL;
    };
    offset_minutes = static_cast<int>((whole(local_file) - whole(utc_file)) / 60);
  } else {
    GetLocalTime(&local);
  }
  return {local.wYear,   local.wMonth,  local.wDay,    local.wHour,
          local.wMinute, local.wSecond, offset_minutes};
}

// --- process start --------------------------------------------------------------------

// Windows has no SIGPIPE, and its sockets are not numbered alongside the standard
// handles (a missing standard error handle makes log writes a no-op instead). What
// needs doing is DLL loading: a DLL named without a full path (a login plugin the
// server names, say) must come from System32 only, never from the current folder,
// PATH or the program's folder, where anyone might have put one.
Status PrepareProcess() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return std::nullopt;
}

// --- program path ---------------------------------------------------------------------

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

// --- secure random --------------------------------------------------------------------

// windows.h first: bcrypt.h relies on its types.
Status FillSecureRandom(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::size_t chunk =
        std::min<std::size_t>(out.size() - filled, std::numeric_limits<ULONG>::max());
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data() + filled, static_cast<ULONG>(chunk),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return Error("secure random source failed: NTSTATUS " +
                   std::to_string(static_cast<unsigned long>(status)));
    }
    filled += chunk;
  }
  return std::nullopt;
}

// --- socket checks --------------------------------------------------------------------

bool SocketIdleAndOpen(std::uintptr_t socket) noexcept {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = POLLRDNORM;
  // Readable, hung up or in error: whatever is there, the session is out of step.
  return WSAPoll(&entry, 1, 0) == 0;
}

void SetSocketTimeouts(std::uintptr_t socket, int timeout_ms) noexcept {
  const DWORD limit = static_cast<DWORD>(timeout_ms);
  const char* value = reinterpret_cast<const char*>(&limit);
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVTIMEO, value, sizeof(limit));
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDTIMEO, value, sizeof(limit));
}

void ShutdownSocket(std::uintptr_t socket) noexcept {
  shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

// The library's own wait on Windows (select) keeps a failed connection's cause.
int (*const kSocketWait)(std::uintptr_t, bool, int) = nullptr;

// --- failed connections ---------------------------------------------------------------

std::optional<std::string> ConnectFailureWords(int code) {
  switch (code) {
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAETIMEDOUT:
      return "no answer in time";
    case WSAEHOSTUNREACH:
      return "host unreachable";
    case WSAENETUNREACH:
      return "network unreachable";
    case WSAECONNRESET:
      return "connection reset";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> ResolveFailureWords(int code) {
  switch (code) {
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return "does not resolve";
    case WSATRY_AGAIN:
      return "could not be resolved just now (the name service did not answer)";
    case WSANO_RECOVERY:
      return "could not be resolved (the name service failed)";
    default:
      return std::nullopt;
  }
}

bool InContainer() { return false; }

// --- standard error -------------------------------------------------------------------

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
