/*
 * Tests the connection pool against fake sessions and a clock that the tests move by hand, so no
 * server is needed. The pool dials through a callback that numbers the sessions from 1; a query
 * answers with that number, which shows whether a session was reused or replaced. Shared counters
 * record dials, closes and overlapping use, and the tests compare them with the pool's own
 * statistics. The last test covers Open, which judges a host by its text before anything is
 * dialled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/mysql/client.hpp"
#include "platform/mysql/pool.hpp"

namespace {

using platform::Error;
using platform::Result;
using platform::mysql::ExecResult;
using platform::mysql::Param;
using platform::mysql::Pool;
using platform::mysql::Row;
using platform::mysql::Session;

// Stands in for a server connection; counts what happens to it.
struct Counters {
  // Also the source of session numbers, so it must start at 0 and only grow. The counters are
  // atomic because pool callers on several threads update them.
  std::atomic<int> dialled{0};
  std::atomic<int> closed{0};
  std::atomic<int> pings{0};
  std::atomic<int> in_use{0};
  std::atomic<int> max_in_use{0};
  std::atomic<int> server_closed_up_to{0};  // sessions dialled up to here lost their link
};

// Keeps a reference to the counters and writes to them even in its destructor, so the counters
// must outlive the pool that owns the session.
class FakeSession : public Session {
 public:
  FakeSession(Counters& counters, int id) : counters_(counters), id_(id) {}
  ~FakeSession() override { ++counters_.closed; }
  platform::Status Ping() override {
    ++counters_.pings;
    // A failed ping also makes the session unusable for good. The pool learns from Usable(), not
    // only from the error, that it must not keep it.
    if (fail_next_) {
      usable_ = false;
      return Error("connection lost");
    }
    return std::nullopt;
  }
  Result<Row> QueryRow(std::string_view, std::span<const Param>) override {
    // Busy for a moment, so that callers on several threads overlap.
    const int now_in_use = ++counters_.in_use;
    int seen = counters_.max_in_use;
    // Raises the maximum without a lock. When another thread got in first, the exchange fails and
    // reloads seen, so the loop ends once the stored value is at least this thread's own and the
    // maximum never drops.
    while (now_in_use > seen && !counters_.max_in_use.compare_exchange_weak(seen, now_in_use)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --counters_.in_use;
    return Row({{platform::mysql::ColumnKind::kInteger, std::to_string(id_)}});
  }
  Result<ExecResult> Exec(std::string_view, std::span<const Param>) override {
    return ExecResult(0, 0);
  }
  platform::Status Prepare(std::string_view) override { return std::nullopt; }
  platform::mysql::Link LinkInfo() const override { return {}; }
  void SetAnswerDeadline(std::optional<platform::mysql::Deadline>) override {}
  std::optional<platform::mysql::Deadline> AnswerDeadline() const override { return {}; }
  bool InTransaction() const override { return false; }
  bool Usable() const override { return usable_; }
  // Numbers start at 1, so the initial 0 leaves every session connected. Setting 1 cuts off
  // session 1, while session 2, dialled later, stays connected.
  bool StillConnected() const override { return id_ > counters_.server_closed_up_to; }

  // Shared by all fake sessions and not cleared by a failure, despite the name: the test that sets
  // it must reset it, or later pings fail too.
  static inline bool fail_next_ = false;

 private:
  Counters& counters_;
  int id_;
  bool usable_ = true;
};

class PoolTest : public testing::Test {
 protected:
  std::unique_ptr<Pool> MakePool() {
    return std::make_unique<Pool>(
        [this]() -> Result<std::unique_ptr<Session>> {
          // Counts the dial before the session exists; the value after the increment is the
          // session's number.
          const int id = ++counters_.dialled;
          return std::unique_ptr<Session>(std::make_unique<FakeSession>(counters_, id));
        },
        [this] { return now_.load(); });
  }
  // Which session served a query: its dial number.
  static std::int64_t SessionId(Pool& pool) {
    return pool.QueryRow("SELECT 1").value().Int64(0).value();
  }

  Counters counters_;
  // Stands still until a test moves it, so ages are exact and no test has to sleep.
  std::atomic<Pool::Clock::time_point> now_{Pool::Clock::time_point{}};
};

TEST_F(PoolTest, DialsLazilyAndReusesTheIdleSession) {
  auto pool = MakePool();
  EXPECT_EQ(counters_.dialled, 0);
  // A status holds a value only on failure, so an empty one means the ping succeeded.
  ASSERT_FALSE(pool->Ping().has_value());
  EXPECT_EQ(SessionId(*pool), 1);
  EXPECT_EQ(SessionId(*pool), 1);
  EXPECT_EQ(counters_.dialled, 1);
  EXPECT_EQ(pool->stats().open, 1);
  EXPECT_EQ(pool->stats().idle, 1);
}

TEST_F(PoolTest, RetiresSessionsByAgeSinceDiallingNotSinceLastUse) {
  auto pool = MakePool();
  pool->SetConnMaxLifetime(std::chrono::minutes(5));
  EXPECT_EQ(SessionId(*pool), 1);
  now_ = now_.load() + std::chrono::minutes(4);
  EXPECT_EQ(SessionId(*pool), 1);  // used a moment ago, but dialled 4 minutes ago
  // Four minutes plus one is exactly the lifetime, and that already retires the session. The use
  // at four minutes did not restart its age.
  now_ = now_.load() + std::chrono::minutes(1);
  EXPECT_EQ(SessionId(*pool), 2);
  EXPECT_EQ(counters_.closed, 1);
  EXPECT_EQ(pool->stats().open, 1);
}

TEST_F(PoolTest, DropsASessionWhoseLinkFailed) {
  auto pool = MakePool();
  FakeSession::fail_next_ = true;
  EXPECT_TRUE(pool->Ping().has_value());
  FakeSession::fail_next_ = false;
  EXPECT_EQ(counters_.closed, 1);
  // The broken session no longer counts as open either; otherwise it would hold a slot under the
  // open limit.
  EXPECT_EQ(pool->stats().open, 0);
  EXPECT_EQ(SessionId(*pool), 2);
}

TEST_F(PoolTest, ReplacesAnIdleSessionTheServerClosedWithoutHandingItOut) {
  auto pool = MakePool();
  ASSERT_FALSE(pool->Ping().has_value());
  ASSERT_EQ(pool->stats().idle, 1);

  counters_.server_closed_up_to = 1;  // e.g. killed while the password was hashed
  // Session 1 still reports itself usable here; only StillConnected() gives it away. The query
  // must succeed at once on session 2, without the caller seeing an error.
  EXPECT_EQ(SessionId(*pool), 2);
  EXPECT_EQ(counters_.closed, 1);
  EXPECT_EQ(pool->stats().open, 1);
  EXPECT_EQ(SessionId(*pool), 2);  // the new one is reused while it lives
  EXPECT_EQ(counters_.dialled, 2);
}

TEST_F(PoolTest, NeverOpensMoreThanTheOpenLimitAndTrimsIdleSessions) {
  auto pool = MakePool();
  pool->SetMaxOpenConns(3);
  pool->SetMaxIdleConns(25);  // clamped to the open limit
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(pool->QueryRow("SELECT 1").ok());
    });
  }
  // All callers must be done before the statistics are compared, since a session still lent out
  // would count as open but not as idle.
  for (auto& thread : threads) thread.join();
  EXPECT_LE(counters_.max_in_use, 3);
  // With room to keep three idle sessions, none has to be closed on return, so 6 * 50 = 300
  // queries need at most three dials.
  EXPECT_LE(counters_.dialled, 3);
  EXPECT_EQ(pool->stats().open, counters_.dialled - counters_.closed);
  EXPECT_EQ(pool->stats().idle, pool->stats().open);

  // Lowering the limit closes surplus idle sessions at once, with no query in between; 0 keeps
  // none.
  pool->SetMaxIdleConns(1);
  EXPECT_EQ(pool->stats().idle, 1);
  EXPECT_EQ(pool->stats().open, 1);
  pool->SetMaxIdleConns(0);
  EXPECT_EQ(pool->stats().open, 0);
  EXPECT_EQ(counters_.closed, counters_.dialled);
}

TEST_F(PoolTest, WaitsForASessionWhenAllAreInUse) {
  std::promise<void> entered;
  std::promise<void> leave;
  std::shared_future<void> may_leave = leave.get_future().share();
  // A dialler that blocks keeps the only slot busy until released.
  auto blocking = std::make_unique<Pool>([&]() -> Result<std::unique_ptr<Session>> {
    const int id = ++counters_.dialled;
    // Only the first dial blocks. A second one would pass straight through and show up in the dial
    // count; it must not set the promise again, which would throw.
    if (id == 1) {
      entered.set_value();
      may_leave.wait();
    }
    return std::unique_ptr<Session>(std::make_unique<FakeSession>(counters_, id));
  });
  blocking->SetMaxOpenConns(1);
  auto first = std::async(std::launch::async, [&] { return blocking->Ping(); });
  // Makes sure the first caller is inside the dialler before the second starts. A slot is thus
  // taken while dialling, not just once a session exists.
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return blocking->Ping(); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  leave.set_value();
  EXPECT_FALSE(first.get().has_value());
  EXPECT_FALSE(second.get().has_value());
  EXPECT_EQ(counters_.dialled, 1);  // the second caller got the first session back
}

TEST_F(PoolTest, RefusesWorkAfterCloseAndClosesEverySession) {
  auto pool = MakePool();
  ASSERT_FALSE(pool->Ping().has_value());
  pool->Close();
  // Closing twice is allowed and closes no session a second time.
  pool->Close();
  EXPECT_EQ(counters_.closed, 1);
  const auto error = pool->Ping();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), "database is closed");
}

TEST(Open, RejectsAHostItCannotUseWithoutContactingTheServer) {
  struct Case {
    std::string host;
    std::string reason;
  };
  const std::string kDottedQuad =
      "write an IPv4 address as four decimal numbers from 0 to 255 without leading zeros: the "
      "resolver reads other forms as an address the certificate check does not see";
  const std::string kOptions =
      "';', '=', ',' and \"://\" would make the client library read it as options, a host list "
      "or a connection plugin";
  // Short and all-digit forms are addresses to a resolver too: 2130706433 is 127 * 16777216 + 1,
  // which is 127.0.0.1.
  const Case cases[] = {
      {"", "it is empty"},
      {".", "it names the local named pipe, not a host to reach over TCP"},
      {"db;ssl_verify_server_cert=0", kOptions},
      {"a,b", kOptions},
      {"pipe://db", kOptions},
      {"127.0.0.010", kDottedQuad},  // octal: the resolver dials 127.0.0.8
      {"127.1", kDottedQuad},
      {"0x7f.1", kDottedQuad},
      {"2130706433", kDottedQuad},
      {"256.0.0.1", kDottedQuad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto pool = platform::mysql::Open({c.host, 3306, "root", "pw", "db"});
    ASSERT_FALSE(pool.ok());
    EXPECT_EQ(pool.error().message(), "invalid host: " + c.reason);
  }
  // A usable description opens without dialling: nothing listens on port 1.
  for (const std::string host : {"127.0.0.1", "10.0.0.255", "db.example", "1db", "::1", "db-0"}) {
    // A leading digit alone does not make a name a number (1db), and the colons of an IPv6 address
    // are not taken for "://".
    SCOPED_TRACE(host);
    EXPECT_TRUE(platform::mysql::Open({host, 1, "root", "", "db"}).ok());
  }
}

}  // namespace
