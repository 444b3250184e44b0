#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace test_support {

// One JSON line of the scripted peer's record, read by field.
struct PeerEvent {
  std::string line;

  std::string Str(const std::string& field) const;  // a string field, unquoted
  std::string Raw(const std::string& field) const;  // any other field as written
  std::string name() const { return Str("event"); }
};

// The scripted MySQL server (tests/doubles/mysql_peer.py) on 127.0.0.1, started with
// `options` and a record file in a temporary folder; stopped and cleaned up with it.
class MysqlPeer {
 public:
  explicit MysqlPeer(const std::vector<std::string>& options);
  ~MysqlPeer();
  MysqlPeer(const MysqlPeer&) = delete;
  MysqlPeer& operator=(const MysqlPeer&) = delete;

  const std::string& port() const { return port_; }

  // The events of every connection so far, each of which has ended: for use once the
  // runs that connect have ended.
  std::vector<PeerEvent> Events() const;

 private:
  std::string dir_;
  std::string record_;
  std::string port_;
  std::unique_ptr<BackgroundProcess> process_;
  mutable std::set<std::string> own_ports_;  // the local ports of Events' own connections
};

}  // namespace test_support
