#include "tests/support/mysql_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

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

namespace {

// Connects to 127.0.0.1:`port` and leaves at once; the local port the connection came
// from, or 0 if there was none.
int KnockAndLeave(const std::string& port) {
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  if (socket_fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  const bool connected =
      connect(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(socket_fd, reinterpret_cast<sockaddr*>(&local), &size) == 0;
  close(socket_fd);
  return connected ? ntohs(local.sin_port) : 0;
}

}  // namespace

std::vector<PeerEvent> MysqlPeer::Events() const {
  // The peer serves one connection at a time, in the order they came: a connection of
  // the test's own, made now, is served after every one before it, so once the record
  // shows it closed, it holds all of theirs. The test's own connections are left out.
  const std::string knock = std::to_string(KnockAndLeave(port_));
  own_ports_.insert(knock);
  std::vector<PeerEvent> events;
  std::set<std::string> own_connections;
  Eventually([&] {
    events.clear();
    own_connections.clear();
    std::ifstream in(record_);
    std::string line;
    bool knock_served = false;
    while (std::getline(in, line)) {
      events.push_back({line});
      const PeerEvent& event = events.back();
      if (event.name() != "closed" || !own_ports_.contains(event.Raw("client_port"))) continue;
      own_connections.insert(event.Raw("connection"));
      knock_served = knock_served || event.Raw("client_port") == knock;
    }
    return knock_served || knock == "0";
  });
  std::erase_if(events, [&](const PeerEvent& event) {
    return own_connections.contains(event.Raw("connection"));
  });
  return events;
}

}  // namespace test_support
