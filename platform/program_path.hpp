#pragma once

#include <string>

namespace platform {

// The folder that holds the running program, without a trailing separator; empty
// when the system cannot say. On Windows it is in the ANSI code page, as the client
// library's file names are.
std::string ProgramDirectory();

// The separator between folder and file names on this system.
extern const char kPathSeparator;

}  // namespace platform
