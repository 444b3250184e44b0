// Preloaded into the command by a test: the first prepared statement it executes
// throws std::bad_alloc, an unexpected failure the command cannot plan for.

#include <new>

extern "C" int mysql_stmt_execute(void*) { throw std::bad_alloc(); }
