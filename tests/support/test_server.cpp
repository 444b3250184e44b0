#include "tests/support/test_server.hpp"

#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/support/app_database_test.hpp"

namespace test_support {

std::string StateValue(const std::string& state_file, const std::string& key) {
  std::ifstream in(state_file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    // Written with printf %q: drop the shell's backslash escapes.
    std::string value;
    for (std::size_t i = key.size() + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    return value;
  }
  return {};
}

std::string MariaDbServerState() {
  const std::string first = CREATE_ADMIN_TEST_SERVER_STATE;
  const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_MARIADB");
  std::smatch id;
  const std::string allocation = given ? given : "";
  if (!std::regex_search(allocation, id, std::regex("id:([1-9][0-9]*)"))) return first;
  return first.substr(0, first.size() - std::string(".env").size()) + "-" + id.str(1) + ".env";
}

TestServer::TestServer(const std::string& state_file)
    : port_(StateValue(state_file, "PORT")),
      version_(StateValue(state_file, "VERSION")),
      skip_reason_(StateValue(state_file, "SKIP")) {
  if (!skip_reason_.empty()) return;
  if (port_.empty()) {
    ADD_FAILURE() << "no test server: " << state_file << " is missing";
    return;
  }
  mysql_ = mysql_init(nullptr);
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  const my_bool off = 0;
  mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
  // Plain TCP with every library version: 3.4 would turn TLS on to verify certificates.
  mysql_optionsv(mysql_, MYSQL_OPT_SSL_ENFORCE, &off);
  mysql_optionsv(mysql_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
  // The folder the command loads login plugins from, as the library's built-in default
  // names the folder the library was installed to, which a build reused from the cache
  // no longer is.
  if (*CREATE_ADMIN_MARIADB_PLUGIN_DIR != '\0') {
    mysql_optionsv(mysql_, MYSQL_PLUGIN_DIR, CREATE_ADMIN_MARIADB_PLUGIN_DIR);
  }
  if (!mysql_real_connect(mysql_, "127.0.0.1", "root", "", nullptr,
                          static_cast<unsigned>(std::stoul(port_)), nullptr, 0)) {
    ADD_FAILURE() << "cannot connect to the test server: " << mysql_error(mysql_);
  }
}

TestServer::~TestServer() {
  if (mysql_ != nullptr) mysql_close(mysql_);
}

std::string TestServer::Exec(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return mysql_error(mysql_);
  MYSQL_RES* result = mysql_store_result(mysql_);
  if (result != nullptr) mysql_free_result(result);
  return {};
}

std::vector<std::vector<std::string>> TestServer::Query(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(mysql_);
    return rows;
  }
  MYSQL_RES* result = mysql_store_result(mysql_);
  if (result == nullptr) return rows;
  const unsigned count = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    std::vector<std::string> values;
    for (unsigned i = 0; i < count; ++i) {
      values.push_back(row[i] ? std::string(row[i], lengths[i]) : "NULL");
    }
    rows.push_back(std::move(values));
  }
  mysql_free_result(result);
  return rows;
}

void TestServer::CreateAppDatabase(const std::string& name) {
  std::ifstream file(CREATE_ADMIN_USERS_TABLE_SQL);
  const std::string create_table((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
  ASSERT_FALSE(create_table.empty()) << CREATE_ADMIN_USERS_TABLE_SQL;
  for (const std::string& sql :
       {"DROP DATABASE IF EXISTS `" + name + "`", "CREATE DATABASE `" + name + "`",
        "USE `" + name + "`", create_table}) {
    const std::string error = Exec(sql);
    ASSERT_EQ(error, "") << sql;
  }
}

bool ClientLibraryHasMethod(const std::string& method) {
  constexpr int kAuthenticationPlugin = 2;  // MYSQL_CLIENT_AUTHENTICATION_PLUGIN
  MYSQL* mysql = mysql_init(nullptr);
  if (*CREATE_ADMIN_MARIADB_PLUGIN_DIR != '\0') {
    mysql_optionsv(mysql, MYSQL_PLUGIN_DIR, CREATE_ADMIN_MARIADB_PLUGIN_DIR);
  }
  const bool has =
      mysql_client_find_plugin(mysql, method.c_str(), kAuthenticationPlugin) != nullptr;
  mysql_close(mysql);
  return has;
}

bool ClientLibraryChecksThroughPassword() { return mysql_get_client_version() >= 30400; }

std::string ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return std::to_string(ntohs(address.sin_port));
}

}  // namespace test_support
