#include "database/admin_account.hpp"

#include "database/admin_lock.hpp"
#include "database/database.hpp"
#include "database/users_table.hpp"
#include "platform/log/log.hpp"

namespace database {
namespace {

using platform::Error;
using platform::ErrorKind;
using platform::mysql::Param;
using platform::mysql::Session;

constexpr char kLookupStatement[] = "SELECT id FROM users WHERE email = ?";
constexpr char kInsertStatement[] =
    "INSERT INTO users (name, email, password_hash, role, verified) "
    "VALUES (?, ?, ?, 'admin', true)";
constexpr char kStoredHashStatement[] = "SELECT id, password_hash FROM users WHERE email = ?";
constexpr char kReplaceHashStatement[] =
    "UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = ?";
// How many unique keys users.email has of its own: one keeps a second account out,
// whatever the lock does.
constexpr char kUniqueEmailKeys[] =
    "SELECT COUNT(*) FROM (SELECT INDEX_NAME FROM information_schema.STATISTICS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'users' AND NON_UNIQUE = 0 "
    "GROUP BY INDEX_NAME HAVING COUNT(*) = 1 AND MAX(COLUMN_NAME) = 'email') AS email_keys";
constexpr char kRemedy[] =
    "add a unique key on users.email (ALTER TABLE users ADD UNIQUE INDEX users_email "
    "(email)) to keep a second one out";

bool LinkFailed(const Error& error) {
  return error.kind() == ErrorKind::kBrokenLink || error.kind() == ErrorKind::kUnavailable;
}

// Whether a failed lookup shows that the account is not there: no row. Any other
// failure leaves open whether the account exists, and creating it could make a second
// one: a table without an `id` column, say, may well hold it under another key. (No
// users table at all is an error of its own.)
bool ProvesAbsent(const Error& lookup_error) { return lookup_error.kind() == ErrorKind::kNoRows; }

// The id of a row the server returned, as it sent it ("NULL" for a NULL id).
std::string IdOf(const platform::mysql::Row& row) {
  auto id = row.Display(0);
  return id.ok() ? id.value() : "NULL";
}

// Runs a statement that writes, and reports success only once what it wrote is
// committed. Autocommit is on in every session, but a transaction that the server
// opened for it (init_connect = 'START TRANSACTION') outlives that: it is committed
// here, and one that cannot be (an XA transaction) is an error.
platform::Result<platform::mysql::ExecResult> ExecCommitted(Session& session, const char* sql,
                                                            std::span<const Param> params) {
  auto result = session.Exec(sql, params);
  if (!result.ok() || !session.InTransaction()) return result;
  auto committed = session.Exec("COMMIT", {});
  if (!committed.ok()) return committed.error();
  if (session.InTransaction()) {
    return Error("the server keeps the session in a transaction, so nothing is committed");
  }
  return result;
}

// The kinds of cluster whose named locks hold on one server alone, so that runs on
// different servers of it are not held back by each other's lock.
enum class Cluster {
  kNone,               // a single server, or a cluster with one writer
  kGalera,             // a Galera node (@@wsrep_on)
  kMultiPrimaryGroup,  // a Group Replication member in multi-primary mode
};

// Whether `question` (a SELECT of one server variable) is true on the session's server,
// as any account may ask it: a server without the variable (another kind of server, a
// plugin not loaded) says no. The link failing, or a node that cannot serve, is an
// error.
platform::Result<bool> VariableOn(Session& session, const char* question) {
  auto row = session.QueryRow(question, {});
  if (!row.ok()) {
    if (LinkFailed(row.error()) || NotAvailableYet(row.error())) {
      return row.error();
    }
    return false;
  }
  const auto on = row.value().Text(0);
  return on.ok() && (on.value() == "1" || on.value() == "ON");
}

// Which cluster the session's server belongs to, as far as the lock goes.
platform::Result<Cluster> ClusterOf(Session& session) {
  auto galera = VariableOn(session, "SELECT @@wsrep_on");
  if (!galera.ok()) return galera.error();
  if (galera.value()) return Cluster::kGalera;
  // Every member of a multi-primary group takes writes, each with named locks of its
  // own. The variable is readable by any account, unlike the group's member table.
  auto single = VariableOn(session, "SELECT @@group_replication_single_primary_mode = 0");
  if (!single.ok()) return single.error();
  return single.value() ? Cluster::kMultiPrimaryGroup : Cluster::kNone;
}

// Whether users.email has a unique key of its own; where that cannot be read, no.
bool HasUniqueEmailKey(Session& session) {
  auto row = session.QueryRow(kUniqueEmailKeys, {});
  const auto count = row.ok() ? row.value().Text(0) : row.error();
  return count.ok() && count.value() != "0";
}

// Where runs that start together are not kept one at a time (on a `cluster` whose
// locks hold on one server, or where the server takes no named locks: `lock` not held)
// and users.email has no unique key to keep a second account out, a warning that names
// the remedy, once a run.
void WarnWithoutUniqueKey(Session& session, Cluster cluster, const AdminLock& lock) {
  static bool warned = false;
  if (lock.held && cluster == Cluster::kNone) return;
  if (warned || HasUniqueEmailKey(session)) return;
  warned = true;
  std::string why;
  switch (cluster) {
    case Cluster::kGalera:
      why =
          "this server is a Galera cluster node, whose named locks hold on that node only, "
          "so runs that start together on different nodes";
      break;
    case Cluster::kMultiPrimaryGroup:
      why =
          "this server is a Group Replication member in multi-primary mode, whose named "
          "locks hold on that member only, so runs that start together on different members";
      break;
    case Cluster::kNone:
      why = "the server takes no named locks (" + lock.refusal + "), so runs that start together";
      break;
  }
  platform::Warn("Warning: " + why + " may each create the admin user: " + kRemedy);
}

// Whether the server takes writes from this session, found without writing: a
// transaction begun for writing and rolled back at once, which a read-only server (a
// replica, or read-only for this account) refuses as it would refuse the write.
platform::Status CheckWritable(Session& session) {
  auto begun = session.Exec("START TRANSACTION READ WRITE", {});
  if (!begun.ok()) return begun.error();
  auto rolled_back = session.Exec("ROLLBACK", {});
  if (!rolled_back.ok()) return rolled_back.error();
  return std::nullopt;
}

}  // namespace

AdminAccount::AdminAccount() {
  if (const auto deadline = WaitDeadline()) waiter_.emplace(*deadline);
}

platform::Status AdminAccount::Renew() {
  if (!conn_.empty()) conn_.Discard();
  locked_ = false;
  renewed_ = true;
  auto conn = DB->Take();
  if (!conn.ok()) return conn.error();
  conn_ = std::move(conn).value();
  return std::nullopt;
}

platform::Status AdminAccount::Run(const std::function<platform::Status()>& step, bool repeatable) {
  auto attempt = [&]() -> platform::Status {
    if (conn_.empty()) {
      if (auto error = Renew()) return error;
    }
    auto failure = step();
    // Safe to repeat: once more on a new session (the pool closes the broken one).
    if (failure && repeatable && LinkFailed(*failure)) {
      if (auto error = Renew()) return error;
      failure = step();
    }
    return failure;
  };
  auto failure = attempt();
  while (failure && waiter_ && waiter_->PauseAfter(*failure)) {
    failure = Renew();
    if (!failure) failure = attempt();
  }
  return failure;
}

platform::Result<AdminAccount> AdminAccount::LookUp() {
  AdminAccount account;
  if (auto error = account.Run([&] { return account.LookUpHere(); }, /*repeatable=*/true)) {
    return *error;
  }
  return account;
}

platform::Status AdminAccount::LookUpHere() {
  const Param email[] = {std::string_view(adminEmail)};
  auto row = conn_->QueryRow(kLookupStatement, email);
  existing_id_.reset();
  // A row came back: the account exists, whatever the type of its id.
  if (row.ok()) existing_id_ = IdOf(row.value());
  if (row.ok() || ProvesAbsent(row.error())) return std::nullopt;
  return row.error();
}

platform::Status AdminAccount::LockAndLookAgain() {
  return Run([this] { return LockAndLookHere(); }, /*repeatable=*/true);
}

platform::Status AdminAccount::LockAndLookHere() {
  renewed_ = false;
  const auto cluster = ClusterOf(*conn_);
  if (!cluster.ok()) return cluster.error();
  // The lookup waits until this server has applied every commit its cluster had made:
  // an account created through another node or member is seen.
  const char* sync = cluster.value() == Cluster::kGalera ? "SET SESSION wsrep_sync_wait = 1"
                     : cluster.value() == Cluster::kMultiPrimaryGroup
                         ? "SET SESSION group_replication_consistency = 'BEFORE'"
                         : nullptr;
  if (sync != nullptr) {
    auto synced = conn_->Exec(sync, {});
    if (!synced.ok()) return synced.error();
  }
  auto lock = LockAdmin(*conn_);
  if (!lock.ok()) return lock.error();
  locked_ = lock.value().held;
  // A cluster node or member grants its named locks alone: runs on others are not held
  // back.
  WarnWithoutUniqueKey(*conn_, cluster.value(), lock.value());
  return LookUpHere();
}

bool AdminAccount::StillLocked() const { return !conn_.empty() && conn_->StillConnected(); }

platform::Result<std::string> AdminAccount::Insert(const std::string& hashedPassword) {
  inserted_id_.reset();
  auto step = [&]() -> platform::Status {
    // A session taken anew holds no lock yet, and another run may have been quicker;
    // or this run's own insert went through before its answer was lost.
    if (renewed_) {
      if (auto error = LockAndLookHere()) return error;
      if (existing_id_) return ClaimIfWrittenHere(hashedPassword);
      // Absent, under the lock: an insert whose answer was lost wrote nothing.
      answer_lost_ = false;
    }
    return InsertHere(hashedPassword);
  };
  auto failure = Run(step, /*repeatable=*/false);
  if (failure && answer_lost_) failure = LookAfterLostAnswer(hashedPassword, *failure);
  if (failure) return *failure;
  return existing_id_ ? *existing_id_ : *inserted_id_;
}

platform::Status AdminAccount::LookAfterLostAnswer(const std::string& hashedPassword,
                                                   const Error& failure) {
  if (Renew() || LockAndLookHere()) return failure;
  if (!existing_id_) {
    // Absent, under the lock: the insert wrote nothing.
    answer_lost_ = false;
    return failure;
  }
  if (ClaimIfWrittenHere(hashedPassword)) return failure;
  return std::nullopt;
}

platform::Status AdminAccount::ClaimIfWrittenHere(const std::string& hashedPassword) {
  if (!answer_lost_) return std::nullopt;
  if (auto error = ReadStoredHashHere()) return error;
  answer_lost_ = false;
  // The hash's salt is this run's own: the row holds it only where this run wrote it.
  if (stored_hash_ == hashedPassword) {
    inserted_id_ = std::move(existing_id_);
    existing_id_.reset();
  }
  return std::nullopt;
}

platform::Status AdminAccount::InsertHere(const std::string& hashedPassword) {
  const Param values[] = {std::string_view(adminName), std::string_view(adminEmail),
                          std::string_view(hashedPassword)};
  auto result = ExecCommitted(*conn_, kInsertStatement, values);
  answer_lost_ = !result.ok() && LinkFailed(result.error());
  if (!result.ok()) {
    // The account may exist by now, made by a run that went ahead without the lock
    // (on another cluster node, say): looked up once more, it is reported found.
    const ErrorKind kind = result.error().kind();
    if ((kind == ErrorKind::kDuplicate || kind == ErrorKind::kConflict) && !LookUpHere() &&
        existing_id_) {
      return std::nullopt;
    }
    return result.error();
  }
  // A key the server fills without an auto-increment counter (a UUID default)
  // generates no insert id: the row is then read back. Creating the account does not
  // fail over its report.
  if (result.value().LastInsertId() != 0) {
    inserted_id_ = std::to_string(result.value().LastInsertId());
    return std::nullopt;
  }
  const Param email[] = {std::string_view(adminEmail)};
  auto row = conn_->QueryRow(kLookupStatement, email);
  inserted_id_ = row.ok() ? IdOf(row.value()) : std::string("unknown");
  return std::nullopt;
}

platform::Status AdminAccount::ReadStoredHashHere() {
  const Param email[] = {std::string_view(adminEmail)};
  auto row = conn_->QueryRow(kStoredHashStatement, email);
  if (!row.ok()) return row.error();
  auto hash = row.value().Text(1);
  if (!hash.ok()) return Error("the admin user's password_hash is NULL");
  stored_hash_ = std::move(hash).value();
  // The key as the server holds it: an integer as one (text would be compared as a
  // floating-point number), anything else as its bytes.
  if (const auto number = row.value().Int64(0); number.ok()) {
    stored_key_ = number.value();
    return std::nullopt;
  }
  auto bytes = row.value().Text(0);
  if (!bytes.ok()) return Error("the admin user's id is NULL");
  stored_key_ = std::move(bytes).value();
  return std::nullopt;
}

platform::Result<std::string> AdminAccount::ReadStoredHash() {
  if (auto error = Run([this] { return ReadStoredHashHere(); }, /*repeatable=*/true)) {
    return *error;
  }
  return stored_hash_;
}

platform::Result<bool> AdminAccount::ReplaceStoredHash(const std::string& hashedPassword) {
  const std::string read = stored_hash_;
  bool replaced = false;
  auto step = [&]() -> platform::Status {
    if (renewed_) {
      // A new session: the lock again, and the row must still hold what was read.
      if (auto error = LockAndLookHere()) return error;
      if (!existing_id_) return std::nullopt;
      if (auto error = ReadStoredHashHere()) return error;
      if (stored_hash_ != read) return std::nullopt;
    }
    const Param key = std::holds_alternative<std::int64_t>(stored_key_)
                          ? Param(std::get<std::int64_t>(stored_key_))
                          : Param(std::string_view(std::get<std::string>(stored_key_)));
    const Param values[] = {std::string_view(hashedPassword), key, std::string_view(read)};
    auto result = ExecCommitted(*conn_, kReplaceHashStatement, values);
    if (!result.ok()) return result.error();
    replaced = result.value().RowsAffected() == 1;
    return std::nullopt;
  };
  if (auto error = Run(step, /*repeatable=*/false)) return *error;
  return replaced;
}

platform::Status AdminAccount::WarnAsTheLockWould() {
  return Run(
      [this]() -> platform::Status {
        const auto cluster = ClusterOf(*conn_);
        if (!cluster.ok()) return cluster.error();
        const auto lock = CanLockAdmin(*conn_);
        if (!lock.ok()) return lock.error();
        WarnWithoutUniqueKey(*conn_, cluster.value(), lock.value());
        return std::nullopt;
      },
      /*repeatable=*/true);
}

platform::Status AdminAccount::CheckInsert() {
  return Run(
      [this]() -> platform::Status {
        if (auto error = conn_->Prepare(kInsertStatement)) return error;
        if (auto error = CheckWritable(*conn_)) return error;
        return CheckUsersColumns(*conn_);
      },
      /*repeatable=*/true);
}

platform::Status AdminAccount::CheckReplace() {
  return Run(
      [this]() -> platform::Status {
        if (auto error = conn_->Prepare(kReplaceHashStatement)) return error;
        return CheckWritable(*conn_);
      },
      /*repeatable=*/true);
}

void AdminAccount::Unlock() {
  if (locked_ && !conn_.empty()) UnlockAdmin(*conn_);
  locked_ = false;
}

}  // namespace database
