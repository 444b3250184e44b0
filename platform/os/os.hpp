#pragma once

// The operating system's services the command needs, one seam each, implemented once
// per system in os_posix.cpp and os_win32.cpp (secret files have a pair of their own).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// --- environment variables ------------------------------------------------------------

// The value of the process's environment variable `name`, nullopt when it is unset.
// Fails when the value cannot be read faithfully (on Windows: not valid UTF-16, or the
// system refused); the error names the variable but never shows its value.
Result<std::optional<std::string>> GetEnvironment(const std::string& name);

// Removes the variable `name` from the process's environment.
void UnsetEnvironment(const std::string& name);

// --- local time -----------------------------------------------------------------------

// A moment as the wall clock of the process's local time zone shows it.
struct LocalDateTime {
  int year;
  int month;  // 1..12
  int day;    // 1..31
  int hour;   // 0..23
  int minute;
  int second;
  int utc_offset_minutes = 0;  // how far the zone's clock is ahead of UTC then
};

// Converts `when` to the local time zone: on POSIX systems the process's, following
// TZ; on Windows the system's, whatever TZ says.
LocalDateTime ToLocalTime(std::chrono::system_clock::time_point when);

// --- process start --------------------------------------------------------------------

// Makes the process safe to run however it was started; call it first thing in main,
// before anything opens a file or a socket, and end the process if it fails. On
// POSIX systems: a write to a pipe whose reader has gone fails instead of killing the
// process (SIGPIPE ignored), and descriptors 0, 1 and 2 are open (onto /dev/null
// where they were closed), so that no socket can become "standard error" and receive
// the log lines; it fails when one of them cannot be filled. On Linux the process
// also never dumps core and is not dumpable, so the passwords it holds cannot end up
// in a core file, and its environment is readable by root only.
Status PrepareProcess();

// --- program path ---------------------------------------------------------------------

// The folder that holds the running program, without a trailing separator, in the
// form the client library takes file names in (on Windows the ANSI code page).
// nullopt when the system cannot say, or when that form cannot name the folder
// exactly: Windows would map "Łodz" to "Lodz", another folder.
std::optional<std::string> ProgramDirectory();

// The separator between folder and file names on this system.
extern const char kPathSeparator;

// A folder name that can never exist here, for "no folder at all".
extern const char kNoSuchFolder[];

// --- secure random --------------------------------------------------------------------

// Fills `out` from the operating system's cryptographically secure random source.
// Returns the source's failure as an error; `out` is then unspecified.
Status FillSecureRandom(std::span<std::uint8_t> out);

// --- socket checks --------------------------------------------------------------------

// True when the connected socket `socket` (a file descriptor, or a Windows SOCKET)
// has nothing to read and no error pending, as a socket between requests should.
// EOF, a reset, or data nobody asked for (a server's goodbye) all mean the peer has
// given up on the link; an invalid socket (-1) counts as closed. Never blocks and
// sends nothing.
bool SocketIdleAndOpen(std::uintptr_t socket) noexcept;

// Makes a blocking receive or send on `socket` give up after `timeout_ms` (0: never), as
// the library's TLS layer waits; a wait through kSocketWait is not affected.
void SetSocketTimeouts(std::uintptr_t socket, int timeout_ms) noexcept;

// Shuts both directions of the connected `socket`: whatever its owner sends next fails,
// and its reads end. The socket stays open for its owner to close.
void ShutdownSocket(std::uintptr_t socket) noexcept;

// Waits until `socket` can be read (`read`) or written, for at most `timeout_ms`
// (0 or less: no limit), the way the client library waits: 1 when ready, 0 after the
// time-out with errno ETIMEDOUT, -1 with errno set on failure. A socket whose
// connection attempt failed is a failure whose errno is the real cause, which the
// library's own wait leaves behind. nullptr where the library's own wait keeps the
// cause (Windows).
extern int (*const kSocketWait)(std::uintptr_t socket, bool read, int timeout_ms);

// --- failed connections ---------------------------------------------------------------

// A failed connection's system error `code` (errno, or a Winsock error on Windows) in
// an operator's words ("connection refused"); nullopt for a code without such words.
std::optional<std::string> ConnectFailureWords(int code);

// The resolver's error `code` for a host name it could not turn into an address, in
// words that follow the name ("does not resolve"); nullopt for other codes.
std::optional<std::string> ResolveFailureWords(int code);

// Whether this process runs in a container (Docker, podman, Kubernetes), as the marks
// those leave say: /.dockerenv, /run/.containerenv, or the control groups of the
// container's first process. Never on Windows.
bool InContainer();

// --- standard error -------------------------------------------------------------------

// Writes the bytes to standard error as they are (no newline translation), at once.
void WriteStandardError(std::string_view bytes);

}  // namespace platform
