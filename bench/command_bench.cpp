// Times a whole create-admin run on the creation path against a local server next to
// the bare cost-14 hash it contains, alternating the two, and prints the medians and
// their difference: what connecting, the statements and process start-up add.
//
//   command_bench CREATE_ADMIN_BINARY PORT [rounds]
//
// The server must hold database quorlane with a users table; the bench empties that
// table before every run.

#include <fcntl.h>
#include <mysql.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "utils/auth.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: command_bench CREATE_ADMIN_BINARY PORT [rounds]\n");
    return 2;
  }
  const std::string binary = argv[1];
  const std::string port = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
  const std::string password = "benchmark-Admin-password";

  MYSQL* admin = mysql_init(nullptr);
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(admin, MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(admin, "127.0.0.1", "root", "", "quorlane",
                          static_cast<unsigned>(std::stoul(port)), nullptr, 0)) {
    std::fprintf(stderr, "cannot connect: %s\n", mysql_error(admin));
    return 1;
  }

  std::string env_port = "DB_PORT=" + port;
  std::string env_password = "ADMIN_PASSWORD=" + password;
  char* env[] = {env_port.data(), env_password.data(), nullptr};
  char* args[] = {const_cast<char*>(binary.c_str()), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

  // The same binary refusing its port at once: starting a process and nothing more.
  std::string bad_port = "DB_PORT=none";
  char* start_only_env[] = {bad_port.data(), nullptr};
  // A password one byte too long: the whole run up to the hash, which it refuses at once.
  std::string too_long = "ADMIN_PASSWORD=" + std::string(73, 'x');
  char* no_hash_env[] = {env_port.data(), too_long.data(), nullptr};
  auto run = [&](char** environment) {
    int status = -1;
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), &quiet, nullptr, args, environment) == 0) {
      waitpid(pid, &status, 0);
    }
    return status;
  };

  std::vector<double> command;
  std::vector<double> hash;
  std::vector<double> difference;  // per round, so slow spells of the machine cancel out
  std::vector<double> start_only;
  std::vector<double> no_hash;
  for (int i = 0; i < rounds; ++i) {
    if (mysql_query(admin, "TRUNCATE TABLE users") != 0) {
      std::fprintf(stderr, "cannot empty users: %s\n", mysql_error(admin));
      return 1;
    }
    int status = 0;
    command.push_back(bench::TimeMs([&] { status = run(env); }));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "create-admin failed; run it by hand to see why\n");
      return 1;
    }
    hash.push_back(bench::TimeMs([&] {
      if (!utils::HashPassword(password).ok()) std::abort();
    }));
    difference.push_back(command.back() - hash.back());
    start_only.push_back(bench::TimeMs([&] { run(start_only_env); }));
    no_hash.push_back(bench::TimeMs([&] { run(no_hash_env); }));
  }
  posix_spawn_file_actions_destroy(&quiet);
  mysql_close(admin);

  const double command_ms = bench::Median(command);
  const double hash_ms = bench::Median(hash);
  std::printf("create-admin creation path vs bare cost-14 hash, %d rounds alternating\n", rounds);
  std::printf("  create-admin run  median %8.1f ms\n", command_ms);
  std::printf("  HashPassword      median %8.1f ms\n", hash_ms);
  std::printf("  difference, median of the rounds' differences %6.1f ms\n",
              bench::Median(difference));
  std::printf("  the run without hash and insert, median       %6.1f ms\n", bench::Median(no_hash));
  std::printf("    of which starting the process, median      %6.1f ms\n",
              bench::Median(start_only));
  return 0;
}
