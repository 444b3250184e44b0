#pragma once

#include <optional>
#include <string>

namespace platform {

// The folder that holds the running program, without a trailing separator, in the
// form the client library takes file names in (on Windows the ANSI code page).
// nullopt when the system cannot say, or when that form cannot name the folder
// exactly: Windows would map "Łodz" to "Lodz", another folder.
std::optional<std::string> ProgramDirectory();

// The separator between folder and file names on this system.
extern const char kPathSeparator;

// A folder name that can never exist here, for "no folder at all".
extern const char kNoSuchFolder[];

}  // namespace platform
