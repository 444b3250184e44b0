#include <gtest/gtest.h>

#include <string>

#include "platform/mysql/errors.hpp"

namespace {

using platform::ErrorKind;

TEST(ServerErrorText, ShowsNumberSqlstateAndMessageOrLeavesOutAMissingSqlstate) {
  using platform::mysql::ServerErrorText;
  EXPECT_EQ(ServerErrorText(1045, "28000", "Access denied for user 'root'@'localhost'"),
            "Error 1045 (28000): Access denied for user 'root'@'localhost'");
  EXPECT_EQ(ServerErrorText(1040, "", "Too many connections"), "Error 1040: Too many connections");
}

// What a caller may conclude from an error is decided once, for the sessions and the
// certificate check alike.
TEST(MysqlErrors, SayWhatACallerMayConclude) {
  struct Case {
    unsigned number;
    const char* sqlstate;
    ErrorKind session;  // on a logged-in session
    ErrorKind connect;  // when connecting
  };
  const Case cases[] = {
      {1146, "42S02", ErrorKind::kNoSuchTable, ErrorKind::kNoSuchTable},
      {1054, "42S22", ErrorKind::kOther, ErrorKind::kOther},  // a column proves nothing
      {1045, "28000", ErrorKind::kOther, ErrorKind::kOther},
      {1156, "08S01", ErrorKind::kBrokenLink, ErrorKind::kBrokenLink},
      {1040, "08004", ErrorKind::kBrokenLink, ErrorKind::kUnavailable},
      {1053, "08S01", ErrorKind::kBrokenLink, ErrorKind::kUnavailable},
      {1053, "", ErrorKind::kOther, ErrorKind::kUnavailable},
      {2002, "HY000", ErrorKind::kBrokenLink, ErrorKind::kUnavailable},
      {2013, "HY000", ErrorKind::kBrokenLink, ErrorKind::kUnavailable},
      {2026, "HY000", ErrorKind::kBrokenLink, ErrorKind::kBrokenLink},  // TLS error
      {0, "", ErrorKind::kBrokenLink, ErrorKind::kBrokenLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(platform::mysql::SessionError(c.number, c.sqlstate, "m").kind(), c.session);
    EXPECT_EQ(platform::mysql::ConnectError(c.number, c.sqlstate, "m").kind(), c.connect);
  }
  EXPECT_EQ(platform::mysql::SessionError(2013, "HY000", "Lost connection").message(),
            "Lost connection");
  EXPECT_EQ(platform::mysql::MalformedReply().kind(), ErrorKind::kBrokenLink);
}

// A cluster member that cannot serve now is waited for, in words an operator can act on;
// a commit that a cluster's certification rolled back is a conflict, after which the
// account is looked up again.
TEST(MysqlErrors, ClusterMembersThatCannotServeYetAndCommitsThatLostACertification) {
  using platform::mysql::SessionError;
  struct Case {
    unsigned number;
    const char* sqlstate;
    const char* message;
    ErrorKind kind;
    std::string words;  // before the server's own
  };
  const Case cases[] = {
      {6400, "HY000", "The server is currently in offline mode", ErrorKind::kNodeNotReady,
       "the server is in offline mode (a Group Replication member that left its group, or "
       "maintenance): "},
      {3100, "HY000", "Error on observer while running replication hook 'before_commit'.",
       ErrorKind::kNodeNotReady,
       "the cluster member cannot commit (it has no majority, or is not in its group): "},
      {3781, "HY000",
       "Timeout exceeded for held statement while new Group Replication primary member is "
       "applying backlog.",
       ErrorKind::kNodeNotReady, "a new primary is still applying its backlog: "},
      {3101, "40000", "Plugin instructed the server to rollback the current transaction.",
       ErrorKind::kConflict, ""},
      {1180, "HY000", "Got error 149 - 'Lock deadlock; Retry transaction' during COMMIT",
       ErrorKind::kConflict, ""},
      {1180, "HY000", "Got error 1 - 'Operation not permitted' during COMMIT", ErrorKind::kOther,
       ""},
      // A Galera node's causal read that timed out, as a row lock's wait does.
      {1205, "HY000", "Lock wait timeout exceeded; try restarting transaction",
       ErrorKind::kServerGaveUp,
       "the server gave up waiting (for a lock another session holds or, on a Galera node, "
       "for the cluster's last commits): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const auto error = SessionError(c.number, c.sqlstate, c.message);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), c.words + "Error " + std::to_string(c.number) + " (" + c.sqlstate +
                                   "): " + c.message);
  }
}

// A server's text echoes names a setting chose (a database, a user): it decides
// nothing by itself, and whatever it ends with is read without failing.
TEST(MysqlErrors, WhatAServerEchoesNeverChangesTheMeaningOrFailsTheReading) {
  using platform::mysql::ConnectError;
  using platform::mysql::SessionError;
  EXPECT_EQ(ConnectError(1049, "42000", "Unknown database 'Primary Component'").kind(),
            ErrorKind::kOther);
  EXPECT_EQ(SessionError(1045, "28000", "Access denied for user 'Primary Component'").kind(),
            ErrorKind::kOther);
  EXPECT_EQ(SessionError(1180, "HY000", "wsrep: not in the Primary Component").kind(),
            ErrorKind::kNodeNotReady);
  EXPECT_EQ(SessionError(1047, "08S01", "WSREP has not yet prepared node").kind(),
            ErrorKind::kNodeNotReady);
  for (const unsigned number : {2002u, 2003u, 2005u, 1045u, 1049u}) {
    for (const char* ending : {"(99999999999)", "(-99999999999)", "(1-2)", "(-)", "()"}) {
      SCOPED_TRACE(std::to_string(number) + " " + ending);
      const std::string text = std::string("Unknown database 'x ") + ending + "'" + ending;
      const platform::Error advised = platform::mysql::WithConnectAdvice(
          ConnectError(number, "42000", text), number, "127.0.0.1", 3306, true);
      EXPECT_NE(advised.message().find(text), std::string::npos) << advised.message();
    }
  }
}

}  // namespace
