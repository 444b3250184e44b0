#pragma once

#include <memory>
#include <string>
#include <vector>

struct st_mysql;

namespace test_support {

// The throwaway MariaDB server that the test run started (scripts/mariadb-server.sh),
// reached as root through Connector/C directly, independent of the code under test.
class TestServer {
 public:
  // Connects to the server named by the state file; fails the test when it cannot.
  TestServer();
  ~TestServer();

  const std::string& port() const { return port_; }

  // Runs one statement; returns the server's error text, or "" on success.
  std::string Exec(const std::string& sql);

  // Runs a query and returns its rows, NULL as "NULL".
  std::vector<std::vector<std::string>> Query(const std::string& sql);

  // Drops and creates database `name` with a users table as the application defines it.
  void CreateAppDatabase(const std::string& name);

 private:
  std::string port_;
  st_mysql* mysql_ = nullptr;
};

}  // namespace test_support
