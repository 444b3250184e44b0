/*
 * Lends sessions to callers and takes them back, with one mutex guarding the idle queue, the open
 * count and the limits. Take hands out an idle session or dials a new one, waiting while the open
 * limit is reached; the Conn it returns calls Release when it goes. open_ counts idle, lent and
 * still-dialling sessions, so every path that drops one must lower it. Dialling and closing happen
 * outside the lock.
 */
#include "platform/mysql/pool.hpp"

#include <algorithm>

namespace platform::mysql {

Pool::Pool(Dialer dial, std::function<Clock::time_point()> now)
    : dial_(std::move(dial)), now_(std::move(now)) {}

Pool::~Pool() { Close(); }

template <typename F>
void Pool::Reconfigure(F change) {
  std::deque<Pooled> retired;  // closed once the lock is released: closing talks to the server
  {
    std::lock_guard lock(mutex_);
    change();
    // An open limit of 5 cuts an idle limit of 10 to 5; raising the open limit later does not
    // bring the 10 back.
    if (max_open_ > 0 && max_idle_ > max_open_) max_idle_ = max_open_;
    retired = TrimIdleLocked(now_());
  }
  released_.notify_all();
}

void Pool::SetMaxOpenConns(int n) {
  Reconfigure([&] { max_open_ = std::max(n, 0); });
}

void Pool::SetMaxIdleConns(int n) {
  Reconfigure([&] { max_idle_ = std::max(n, 0); });
}

void Pool::SetConnMaxLifetime(Clock::duration age) {
  Reconfigure([&] { max_lifetime_ = std::max(age, Clock::duration::zero()); });
}

bool Pool::Expired(const Pooled& pooled, Clock::time_point now) const {
  return max_lifetime_ > Clock::duration::zero() && now - pooled.dialled >= max_lifetime_;
}

std::deque<Pool::Pooled> Pool::TrimIdleLocked(Clock::time_point now) {
  std::deque<Pooled> out;
  std::deque<Pooled> keep;
  for (auto& pooled : idle_) {
    // Too old, or let go of by the server while it sat idle (a restart, a killed
    // connection, an idle timeout): never handed out again.
    if (Expired(pooled, now) || !pooled.session->StillConnected()) {
      out.push_back(std::move(pooled));
    } else {
      keep.push_back(std::move(pooled));
    }
  }
  // Beyond the idle limit the least recently used go first.
  while (keep.size() > static_cast<std::size_t>(max_idle_)) {
    out.push_back(std::move(keep.front()));
    keep.pop_front();
  }
  idle_ = std::move(keep);
  // The sessions moved out stop counting as open here, before they are closed, so the caller must
  // destroy them and not put them back.
  open_ -= static_cast<int>(out.size());
  return out;
}

Result<Pool::Conn> Pool::Take() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (closed_) return Error("database is closed");
    std::deque<Pooled> retired = TrimIdleLocked(now_());
    if (!retired.empty()) {
      // Close them without holding the lock: closing talks to the server.
      lock.unlock();
      retired.clear();
      released_.notify_all();
      lock.lock();
      // Others may have changed the queue, the limits or closed_ while the lock was dropped, so
      // start over.
      continue;
    }
    if (!idle_.empty()) {
      Pooled pooled = std::move(idle_.back());
      idle_.pop_back();
      return Conn(this, std::move(pooled));
    }
    if (max_open_ <= 0 || open_ < max_open_) break;
    released_.wait(lock);
  }
  // The place is reserved before unlocking; otherwise two callers could both see 4 of 5 open and
  // dial a sixth session.
  ++open_;
  lock.unlock();

  // Read before dialling, so the time spent logging in counts towards the session's age.
  const Clock::time_point dialled = now_();
  auto session = dial_();
  if (!session.ok()) {
    {
      std::lock_guard relock(mutex_);
      --open_;
    }
    released_.notify_one();
    return session.error();
  }
  return Conn(this, Pooled{std::move(session).value(), dialled});
}

void Pool::Release(Pooled pooled, bool reusable) {
  std::unique_lock lock(mutex_);
  const bool keep = reusable && !closed_ && pooled.session->Usable() && !Expired(pooled, now_()) &&
                    idle_.size() < static_cast<std::size_t>(max_idle_);
  if (keep) {
    idle_.push_back(std::move(pooled));
  } else {
    // Only a dropped session lowers the count; a kept one stays open as idle.
    --open_;
  }
  lock.unlock();
  released_.notify_one();
  // A session not kept is closed here, after the lock is released.
}

Status Pool::Ping() {
  auto lease = Take();
  if (!lease.ok()) return lease.error();
  return lease.value()->Ping();
}

Result<Link> Pool::LinkInfo() {
  auto lease = Take();
  if (!lease.ok()) return lease.error();
  return lease.value()->LinkInfo();
}

Result<Row> Pool::QueryRow(std::string_view sql, std::span<const Param> params) {
  auto lease = Take();
  if (!lease.ok()) return lease.error();
  return lease.value()->QueryRow(sql, params);
}

Result<ExecResult> Pool::Exec(std::string_view sql, std::span<const Param> params) {
  auto lease = Take();
  if (!lease.ok()) return lease.error();
  return lease.value()->Exec(sql, params);
}

void Pool::Close() {
  std::deque<Pooled> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Swapped out under the lock and closed when the local queue goes, after it; a second call
    // finds nothing to close.
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
  }
  released_.notify_all();
}

Pool::Stats Pool::stats() const {
  std::lock_guard lock(mutex_);
  return {open_, static_cast<int>(idle_.size())};
}

}  // namespace platform::mysql
