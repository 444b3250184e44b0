// What only the Windows program can get wrong, checked under wine: DLLs a server can
// make it load, text on a console. Skipped when the runs do not go to the Windows
// program (CREATE_ADMIN_EXE), and the DLL test also without a planted DLL
// (CREATE_ADMIN_PLANTED_DLL, built by ci/stages/windows.sh).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/app_database_test.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/mysql_peer.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Env;
using test_support::kOpenFailed;
using test_support::kPingFailed;
using test_support::Lines;

// The line for a server that asked for login method `method`.
std::string Refused(const std::string& method) {
  return kPingFailed + "authentication method not allowed: the server asked for " + method +
         ", one other than mysql_native_password, caching_sha2_password, sha256_password, "
         "client_ed25519 and parsec";
}

TEST(DllPlanting, NoLoginMethodTheServerNamesLoadsADllFromTheFolderOrTheEnvironment) {
  if (!test_support::RunningUnderWine()) GTEST_SKIP() << "needs the Windows program";
  const char* planted = std::getenv("CREATE_ADMIN_PLANTED_DLL");
  if (planted == nullptr) GTEST_SKIP() << "CREATE_ADMIN_PLANTED_DLL is not set";
  struct Case {
    const char* name;
    std::vector<std::string> peer_options;
    bool plugin_dir_variable;
    const char* method;
  };
  const Case cases[] = {
      {"the greeting names it", {"--auth", "evilplug"}, false, "evilplug"},
      {"a switch names it",
       {"--auth", "mysql_native_password", "--switch-to", "dialog"},
       false,
       "dialog"},
      {"MARIADB_PLUGIN_DIR points at it", {"--auth", "evilplug"}, true, "evilplug"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The DLL under every name the server uses, in the folder the program starts in.
    const test_support::ScratchFolder scratch("planted");
    const fs::path& folder = scratch.path();
    for (const char* name : {"evilplug.dll", "dialog.dll"}) fs::copy_file(planted, folder / name);

    test_support::MysqlPeer peer(c.peer_options);
    Env env = {{"DB_PORT", peer.port()}, {"ADMIN_PASSWORD", "planted-Admin-pw"}};
    if (c.plugin_dir_variable) env["MARIADB_PLUGIN_DIR"] = "Z:" + folder.string();
    auto child = test_support::StartCreateAdmin(env, {}, folder.string());
    const auto run = test_support::CheckRun(env, child->Wait(test_support::kEventLimit));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages, Lines{Refused(c.method)});
    EXPECT_FALSE(fs::exists(folder / "planted-dll-was-loaded.txt")) << "the planted DLL ran";
  }
}

TEST(DllPlanting, AProgramFolderOutsideTheCodePageNeverLeadsToItsLookAlike) {
  // "Łodz" has no character in the ANSI code page; read as ANSI it became "Lodz", a
  // folder anyone could create beside it, and the library loaded plugins from there.
  if (!test_support::RunningUnderWine()) GTEST_SKIP() << "needs the Windows program";
  const char* planted = std::getenv("CREATE_ADMIN_PLANTED_DLL");
  if (planted == nullptr) GTEST_SKIP() << "CREATE_ADMIN_PLANTED_DLL is not set";
  const test_support::ScratchFolder scratch("code-page");
  const fs::path& base = scratch.path();
  const fs::path home = base / "\xc5\x81odz";  // Łodz
  const fs::path look_alike = base / "Lodz";
  fs::create_directories(home);
  fs::create_directories(look_alike / "plugin");
  const std::string exe = std::getenv("CREATE_ADMIN_EXE");
  fs::copy_file(exe, home / "create-admin.exe");
  for (const char* name : {"evilplug.dll", "dialog.dll", "pvio_npipe.dll", "client_ed25519.dll"}) {
    fs::copy_file(planted, look_alike / "plugin" / name);
  }

  test_support::MysqlPeer peer({"--auth", "evilplug"});
  setenv("CREATE_ADMIN_EXE", (home / "create-admin.exe").c_str(), 1);
  struct Case {
    const char* name;
    Env env;
    std::string line;
  };
  const Case cases[] = {
      {"the greeting names a plugin", {{"DB_PORT", peer.port()}}, Refused("evilplug")},
      {"the named pipe transport",
       {{"DB_HOST", "."}},
       kOpenFailed + "invalid host \".\": it names "
                     "the local named pipe, not a host to reach over TCP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = c.env;
    env["ADMIN_PASSWORD"] = "code-page-Admin-pw";
    auto child = test_support::StartCreateAdmin(env, {}, look_alike.string());
    const auto run = test_support::CheckRun(env, child->Wait(test_support::kEventLimit));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.messages, Lines{c.line});
    EXPECT_FALSE(fs::exists(look_alike / "planted-dll-was-loaded.txt")) << "the planted DLL ran";
  }
  setenv("CREATE_ADMIN_EXE", exe.c_str(), 1);
}

class Console : public test_support::AppDatabaseTest {};

TEST_F(Console, NonAsciiTextReadsCorrectlyOnAConsoleAndThroughAPipe) {
  if (!test_support::RunningUnderWine()) GTEST_SKIP() << "needs the Windows program";
  Env env = BaseEnv();
  env["DB_NAME"] = "\xc3\xbcn\xc3\xaf\xe2\x82\xac";  // ünï€
  const std::string expected = "Unknown database '\xc3\xbcn\xc3\xaf\xe2\x82\xac'";

  // A pipe gets the UTF-8 bytes as they are.
  const auto piped = test_support::RunCreateAdmin(env);
  ASSERT_EQ(piped.messages.size(), 1u);
  EXPECT_NE(piped.messages[0].find(expected), std::string::npos) << piped.messages[0];

  // On a terminal wine gives the program a console, which the program must write to in
  // UTF-16; wine renders it in the terminal's UTF-8, with its own control sequences
  // and line wraps around it.
  auto child =
      test_support::StartCreateAdmin(env, {false, false, test_support::Streams::Err::kTerminal});
  const auto result = child->Wait(test_support::kEventLimit);
  EXPECT_EQ(result.exit_code, 1);
  const std::string screen =
      std::regex_replace(result.err, std::regex("\x1b\\[[0-9;?]*[A-Za-z]|\r|\n"), "");
  EXPECT_NE(screen.find(expected), std::string::npos) << result.err;
}

}  // namespace
