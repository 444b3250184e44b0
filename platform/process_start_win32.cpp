#include <windows.h>

#include "platform/process_start.hpp"

namespace platform {

// Windows has no SIGPIPE, and its sockets are not numbered alongside the standard
// handles (a missing standard error handle makes log writes a no-op instead). What
// needs doing is DLL loading: a DLL named without a full path (a login plugin the
// server names, say) must come from System32 only, never from the current folder,
// PATH or the program's folder, where anyone might have put one.
Status PrepareProcess() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  return std::nullopt;
}

}  // namespace platform
