// Says, in the output of every test program (which CTest keeps in its JUnit file for
// the summary), which client library the run exercises: the one that the script
// running a program other than this build's names in CREATE_ADMIN_CLIENT_LIBRARY, else
// the one this build links. On standard error, which test discovery does not read.

#include <cstdio>
#include <cstdlib>

namespace {

const bool kSaid = [] {
  const char* named = std::getenv("CREATE_ADMIN_CLIENT_LIBRARY");
  std::fprintf(stderr, "client library: %s\n",
               named != nullptr && *named != '\0' ? named : CREATE_ADMIN_CLIENT_DESCRIPTION);
  return true;
}();

}  // namespace
