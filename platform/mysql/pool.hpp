#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/error.hpp"
#include "platform/mysql/session.hpp"

namespace platform::mysql {

// A pool of sessions to one server, safe to use from several threads. Sessions are
// dialled on demand, handed to one caller at a time, and kept idle for reuse within
// the limits below.
class Pool {
 public:
  using Clock = std::chrono::steady_clock;
  using Dialer = std::function<Result<std::unique_ptr<Session>>()>;

  struct Stats {
    int open;  // sessions in use plus idle ones
    int idle;
  };

 private:
  struct Pooled {
    std::unique_ptr<Session> session;
    Clock::time_point dialled;
  };

 public:
  // One session taken from the pool for statements that must share it (a named lock
  // and what it guards); handed back when the Conn goes, on every path.
  class Conn {
   public:
    Conn() = default;  // holds no session
    Conn(Pool* pool, Pooled pooled) : pool_(pool), pooled_(std::move(pooled)) {}
    Conn(Conn&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), pooled_(std::move(other.pooled_)) {}
    Conn& operator=(Conn&& other) noexcept {
      if (this != &other) {
        GiveBack();
        pool_ = std::exchange(other.pool_, nullptr);
        pooled_ = std::move(other.pooled_);
      }
      return *this;
    }
    ~Conn() { GiveBack(); }

    Session& operator*() const { return *pooled_.session; }
    Session* operator->() const { return pooled_.session.get(); }

    bool empty() const { return pool_ == nullptr; }

    // Closes the session now instead of keeping it for reuse, so that the next Take
    // dials anew (and resolves the host again). The Conn is empty afterwards.
    void Discard() {
      if (pool_ != nullptr) pool_->Release(std::move(pooled_), /*reusable=*/false);
      pool_ = nullptr;
    }

   private:
    void GiveBack() {
      if (pool_ != nullptr) pool_->Release(std::move(pooled_));
      pool_ = nullptr;
    }

    Pool* pool_ = nullptr;
    Pooled pooled_;
  };

  // Dials nothing yet. `now` is a seam for tests of the lifetime rule.
  explicit Pool(Dialer dial, std::function<Clock::time_point()> now = Clock::now);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // At most `n` sessions open at once; further callers wait. 0 or less: no limit.
  void SetMaxOpenConns(int n);
  // At most `n` idle sessions kept (never more than the open limit); 0 or less: none.
  void SetMaxIdleConns(int n);
  // A session is retired once this long has passed since it was dialled, however
  // recently it was used. Zero or less: sessions are never retired for age.
  void SetConnMaxLifetime(Clock::duration age);

  // Takes a session for the caller alone, dialling and logging in when none is idle.
  Result<Conn> Take();

  // Takes a session (dialling and logging in when none is idle), pings the server
  // and puts the session back.
  Status Ping();
  // What carries an idle session (dialling one when none is idle).
  Result<Link> LinkInfo();
  Result<Row> QueryRow(std::string_view sql, std::span<const Param> params = {});
  Result<ExecResult> Exec(std::string_view sql, std::span<const Param> params = {});

  // Closes the idle sessions now and the ones in use when they come back; later
  // calls fail with "database is closed". Safe to call twice.
  void Close();

  // For the tests only: what the pool has done so far.
  Stats stats() const;

 private:
  // Changes limits under the lock, then retires the idle sessions they no longer allow.
  template <typename F>
  void Reconfigure(F change);
  void Release(Pooled pooled, bool reusable = true);
  bool Expired(const Pooled& pooled, Clock::time_point now) const;
  // Moves out the idle sessions that are expired, no longer connected or beyond the
  // limits, for closing outside the lock.
  std::deque<Pooled> TrimIdleLocked(Clock::time_point now);

  const Dialer dial_;
  const std::function<Clock::time_point()> now_;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::deque<Pooled> idle_;  // most recently used at the back
  int open_ = 0;
  int max_open_ = 0;
  int max_idle_ = 2;
  Clock::duration max_lifetime_{};
  bool closed_ = false;
};

}  // namespace platform::mysql
