#include "tests/support/mysql_peer.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/support/doubles.hpp"
#include "tests/support/eventually.hpp"

namespace test_support {

std::string PeerEvent::Str(const std::string& field) const {
  const std::regex pattern("\"" + field + "\": \"((?:[^\"\\\\]|\\\\.)*)\"");
  std::smatch match;
  return std::regex_search(line, match, pattern) ? match[1].str() : "<none>";
}

std::string PeerEvent::Raw(const std::string& field) const {
  const std::regex pattern("\"" + field + "\": ([^,}]+)");
  std::smatch match;
  return std::regex_search(line, match, pattern) ? match[1].str() : "<none>";
}

MysqlPeer::MysqlPeer(const std::vector<std::string>& options) {
  char dir_template[] = "/tmp/create-admin-peer.XXXXXX";
  dir_ = mkdtemp(dir_template);
  record_ = dir_ + "/record.jsonl";
  std::vector<std::string> args = {"--record", record_};
  args.insert(args.end(), options.begin(), options.end());
  process_ = std::make_unique<BackgroundProcess>(DoubleCommand("mysql_peer", args));
  port_ = process_->ReadLine();
}

MysqlPeer::~MysqlPeer() {
  process_.reset();
  std::remove(record_.c_str());
  rmdir(dir_.c_str());
}

std::vector<PeerEvent> MysqlPeer::Events(int connections) const {
  const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
  while (true) {
    std::vector<PeerEvent> events;
    int closed = 0;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
      events.push_back({line});
      if (events.back().name() == "closed") ++closed;
    }
    if (closed >= connections || std::chrono::steady_clock::now() > deadline) return events;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace test_support
