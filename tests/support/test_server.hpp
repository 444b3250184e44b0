#pragma once

#include <memory>
#include <string>
#include <vector>

struct st_mysql;

namespace test_support {

// The value of `key` in a state file that tests/fixtures/test-server.sh wrote; "" if missing.
std::string StateValue(const std::string& state_file, const std::string& key);

// The state file of the run's MariaDB server from Debian that CTest gave this test:
// several alike share the tests, and CTEST_RESOURCE_GROUP_0_MARIADB names the one
// ("id:N,slots:M"); the first where none is named (a test run by hand).
std::string MariaDbServerState();

// Whether the client library the tests and the command run with has login method
// `method`, built in or as a plugin in its folder.
bool ClientLibraryHasMethod(const std::string& method);

// Whether the client library the tests run with can check a server's certificate
// through the password (Connector/C 3.4 on Linux).
bool ClientLibraryChecksThroughPassword();

// A port on 127.0.0.1 that nothing listens on.
std::string ClosedPort();

// A throwaway server that the test run started (tests/fixtures/test-server.sh), reached as
// root over plain TCP through Connector/C directly, independent of the code under test.
class TestServer {
 public:
  // Connects to the server named by `state_file` (by default the run's MariaDB server
  // from Debian that this test was given); fails the test when it cannot. A server the
  // run could not have (SKIP in the state file) is no failure: see skip_reason.
  explicit TestServer(const std::string& state_file = MariaDbServerState());
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const std::string& port() const { return port_; }
  const std::string& version() const { return version_; }
  const std::string& skip_reason() const { return skip_reason_; }

  // Runs one statement; returns the server's error text, or "" on success.
  std::string Exec(const std::string& sql);

  // Runs a query and returns its rows, NULL as "NULL".
  std::vector<std::vector<std::string>> Query(const std::string& sql);

  // Drops and creates database `name` with a users table as the application defines it.
  void CreateAppDatabase(const std::string& name);

 private:
  std::string port_;
  std::string version_;
  std::string skip_reason_;
  st_mysql* mysql_ = nullptr;
};

}  // namespace test_support
