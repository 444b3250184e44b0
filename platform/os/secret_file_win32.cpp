#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/secret_file.hpp"
#include "platform/secure_memory.hpp"

namespace platform {
namespace {

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

Error SystemError(DWORD code) {
  char text[256] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof(text), nullptr);
  std::string message(text, length);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "error " + std::to_string(code);
  return Error(message);
}

// A path into the device namespace rather than to a file: "\\.\" (a named pipe a
// local user may have created, which could then impersonate the caller, or a device),
// "\??\" and "\\?\" followed by anything but a drive or "UNC\" ("\\?\pipe\...",
// "\\?\GLOBALROOT\...": any object of the system's namespace). Windows reads '/' as
// '\' in them too.
bool DevicePath(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  auto starts = [&](std::wstring_view prefix, std::size_t at = 0) {
    return path.size() >= at + prefix.size() &&
           CompareStringOrdinal(path.data() + at, static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
  };
  if (starts(L"\\\\.\\") || starts(L"\\??\\")) return true;
  if (!starts(L"\\\\?\\")) return false;
  constexpr std::size_t kAfter = 4;
  const bool drive =
      path.size() >= kAfter + 2 && std::iswalpha(path[kAfter]) != 0 && path[kAfter + 1] == L':';
  return !drive && !starts(L"UNC\\", kAfter);
}

// Whether the path's last part is one of the names Windows reserves for devices in
// every folder (CON, NUL, COM1, ...), with or without an extension.
bool ReservedDeviceName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/:");
  std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  static constexpr const wchar_t* kReserved[] = {L"CON", L"PRN",    L"AUX",
                                                 L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* reserved : kReserved) {
    if (name == reserved) return true;
  }
  return name.size() == 4 && (name.starts_with(L"COM") || name.starts_with(L"LPT")) &&
         name[3] >= L'0' && name[3] <= L'9';
}

// Why a secret may not go through `path`, read or written, looked at before anything
// opens it: opening a device can act on it, and a pipe's server reads what is written.
Status RefuseDevice(const std::wstring& path) {
  if (DevicePath(path)) return Error("a device path, not a file");
  if (ReservedDeviceName(path)) return Error("not a regular file");
  return std::nullopt;
}

// Opened with these, a path that still reaches a named pipe lets its server identify
// the caller, never act as it.
constexpr DWORD kIdentifyOnly = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

}  // namespace

Result<std::string> ReadSecretFile(const std::string& path, std::size_t limit) {
  // The path arrives as UTF-8; Windows takes it as UTF-16, never through a code page.
  const int wide_size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
  if (wide_size <= 0) return Error("the path is not valid UTF-8");
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(), wide_size);

  if (auto refused = RefuseDevice(wide)) return *refused;
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &attributes)) {
    return SystemError(GetLastError());
  }
  if ((attributes.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return Error("not a regular file");
  }
  FileHandle file{CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | kIdentifyOnly, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return SystemError(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Error("not a regular file");
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return Error("larger than " + std::to_string(limit) + " bytes");
  std::string content(limit + 1, '\0');
  std::size_t length = 0;
  while (length < content.size()) {
    DWORD got = 0;
    if (!ReadFile(file.handle, content.data() + length, static_cast<DWORD>(content.size() - length),
                  &got, nullptr)) {
      const DWORD error = GetLastError();
      SecureWipe(content.data(), content.size());
      return SystemError(error);
    }
    if (got == 0) break;
    length += got;
  }
  if (length > limit) {
    SecureWipe(content.data(), content.size());
    return Error("larger than " + std::to_string(limit) + " bytes");
  }
  content.resize(length);
  return content;
}

namespace {

// The path as Windows takes it, or nullopt when it is not valid UTF-8.
std::optional<std::wstring> Wide(const std::string& path) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size) - 1);
  return wide;
}

struct LocalFreer {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// This process's user as an SDDL SID string ("S-1-5-21-..."); nullopt on failure.
std::optional<std::wstring> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool got = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!got) return std::nullopt;
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return std::nullopt;
  }
  std::unique_ptr<void, LocalFreer> owned_text(text);
  return std::wstring(text);
}

}  // namespace

Status WriteNewSecretFile(const std::string& path, std::string_view content) {
  const auto wide = Wide(path);
  if (!wide) return Error("the path is not valid UTF-8");
  if (auto refused = RefuseDevice(*wide)) return *refused;
  // Full access for this process's user, and nobody else; nothing inherited.
  const auto user = CurrentUserSid();
  if (!user) return SystemError(GetLastError());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = L"D:P(A;;FA;;;" + *user + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return SystemError(GetLastError());
  }
  std::unique_ptr<void, LocalFreer> owned_descriptor(descriptor);
  SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
  // CREATE_NEW: never an existing file; the reparse point itself, never what it names.
  FileHandle file{CreateFileW(wide->c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly,
                              nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return SystemError(GetLastError());
  auto closed = [&]() {
    CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
  };
  // Whatever the path reached, nothing is written unless it is a file on a disk.
  if (GetFileType(file.handle) != FILE_TYPE_DISK) {
    closed();
    return Error("not a regular file");
  }
  auto failed = [&](DWORD error) {
    closed();
    DeleteFileW(wide->c_str());
    return SystemError(error);
  };
  while (!content.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 20));
    if (!WriteFile(file.handle, content.data(), chunk, &written, nullptr) || written == 0) {
      return failed(GetLastError());
    }
    content.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.handle)) return failed(GetLastError());
  return std::nullopt;
}

Status CheckNewSecretFile(const std::string& path) {
  const auto wide = Wide(path);
  if (!wide) return Error("the path is not valid UTF-8");
  if (auto refused = RefuseDevice(*wide)) return *refused;
  if (GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) {
    return SystemError(ERROR_FILE_EXISTS);
  }
  if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) return SystemError(error);
  // The folder opened for adding a file, which creates nothing: refused where this
  // process's user may not, or the volume takes no writes.
  const std::size_t slash = wide->find_last_of(L"\\/");
  std::wstring folder = slash == std::wstring::npos ? L"." : wide->substr(0, slash + 1);
  if (slash == std::wstring::npos && wide->size() >= 2 && (*wide)[1] == L':') {
    folder = wide->substr(0, 2);
  }
  FileHandle directory{CreateFileW(folder.c_str(), FILE_ADD_FILE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (directory.handle == INVALID_HANDLE_VALUE) return SystemError(GetLastError());
  return std::nullopt;
}

void RemoveSecretFile(const std::string& path) {
  if (const auto wide = Wide(path)) DeleteFileW(wide->c_str());
}

}  // namespace platform
