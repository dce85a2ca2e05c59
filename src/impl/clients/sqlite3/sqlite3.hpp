// The service's SQLite database handle and the thin layer every store uses.
//
// One connection, opened on first use, guarded by one mutex: statements of
// different threads never run at the same time. A statement runs under a
// deadline (an absolute time point); past it, SQLite is interrupted and the
// call fails with ErrDeadlineExceeded. After Close every call fails with
// ErrClosed.
//
// Typical store code:
//
//   auto dl = sqlite3::DeadlineIn(sqlite3::kStatementTimeout);
//   // a query directly on the database
//   auto rows = db->Query(dl, "SELECT path, lastIndexed FROM folder LIMIT ?", limit);
//   while (rows.Next()) out.push_back({rows.Text(0), rows.Text(1)});
//   if (auto err = rows.Err()) return {{}, errors::E(op, err)};
//
//   // a write in its own transaction (rolled back unless committed)
//   auto [tx, err] = db->Begin();
//   if (err) return errors::E(op, err);
//   if (auto err = tx.Exec(dl, "INSERT OR REPLACE INTO file (path, lastIndexed) VALUES (?, ?)", f.Path, f.LastIndexed))
//     return errors::E(op, err);
//   return errors::E(op, tx.Commit());
//
// Rows, Stmt and Tx hold the connection while they live: do not call the
// handle again from the same thread before they are gone.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "errors/errors.hpp"
#include "util/duration.hpp"
#include "util/timestamp.hpp"

namespace dorvane::impl::clients::sqlite3 {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline constexpr std::chrono::seconds kStatementTimeout{30};
inline constexpr int kBusyTimeoutMs = 5000;
// No limit: waiting for the connection or running a statement as long as it takes.
inline constexpr Deadline kNoDeadline = Deadline::max();

inline Deadline DeadlineIn(util::Duration d) { return Clock::now() + d; }

// The connection settings, executed once as one batch.
extern const char* const kConnectionSettings;

// Shared error values (compared by identity).
extern const error ErrClosed;            // "sql: database is closed"
extern const error ErrDeadlineExceeded;  // "context deadline exceeded"

class DB;

namespace detail {
struct conn;          // the open connection and its statement deadline
struct cachedStmt;    // a prepared statement kept for reuse
struct checkpointer;  // the background checkpoint task and its own connection
}

// Write-ahead log size, in frames (pages), from which a background task
// copies the log into the database file: the copy ends with a flush to disk,
// which must not hold up the commits. Past the hard bound the committing
// connection copies it itself, so the log cannot grow without limit while
// writes never pause.
inline constexpr int kCheckpointFrames = 1000;
inline constexpr int kInlineCheckpointFrames = 10000;

// A prepared statement. Bind by position (1-based in SQL, given in order here):
// integers, bool (as 0/1), double, text, nullptr (NULL), std::optional (NULL
// when empty), util::Time (the database time text).
class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Resets the statement and binds the arguments from the first parameter on.
  template <class... A>
  error Bind(const A&... args) {
    if (auto err = reset(); err) return err;
    int i = 0;
    error err;
    ((err = err ? err : bindOne(++i, args)), ...);
    (void)i;
    return err;
  }
  // Binds the arguments and steps until the statement is done.
  template <class... A>
  error Exec(const A&... args) {
    if (auto err = Bind(args...); err) return err;
    return runToEnd();
  }
  // Rows affected by the last Exec on the connection.
  int64_t Changes() const;

  // Steps to the next row; false at the end or on failure (see Err).
  bool Next();
  error Err() const { return err_; }

  int Columns() const;
  bool IsNull(int col) const;
  int64_t Int64(int col) const;
  bool Bool(int col) const { return Int64(col) != 0; }
  double Double(int col) const;
  std::string Text(int col) const;
  // A column read as the database time text; nullopt for NULL or a text that
  // is not a time.
  std::optional<util::Time> Time(int col) const;

  explicit operator bool() const { return st_ != nullptr; }

 private:
  friend class DB;
  friend class Tx;
  friend class Rows;
  Stmt(detail::conn* c, sqlite3_stmt* st, Deadline dl, detail::cachedStmt* slot = nullptr)
      : c_(c), st_(st), dl_(dl), slot_(slot) {}
  // Statements are kept on the connection by their text and reused: parsing
  // the same text again for every call costs more than running it.
  static errors::Result<Stmt> prepare(detail::conn* c, Deadline dl, std::string_view sql);
  // Finalises the statement, or hands a kept one back for reuse.
  void release();
  // Runs one statement without parameters or deadline (transaction control).
  static error run(detail::conn* c, std::string_view sql);

  error reset();
  error runToEnd();
  error step(bool& row);
  error bindNull(int i);
  error bindInt(int i, int64_t v);
  error bindDouble(int i, double v);
  error bindText(int i, std::string_view v);

  template <class T>
  error bindOne(int i, const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, std::nullptr_t>) {
      return bindNull(i);
    } else if constexpr (std::is_same_v<D, bool>) {
      return bindInt(i, v ? 1 : 0);
    } else if constexpr (std::is_integral_v<D>) {
      return bindInt(i, static_cast<int64_t>(v));
    } else if constexpr (std::is_floating_point_v<D>) {
      return bindDouble(i, static_cast<double>(v));
    } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
      return bindText(i, std::string_view(v));
    } else if constexpr (std::is_same_v<D, util::Time>) {
      return bindText(i, util::FormatDBTime(v));
    } else if constexpr (requires { v.has_value(); *v; }) {
      return v.has_value() ? bindOne(i, *v) : bindNull(i);
    } else {
      static_assert(sizeof(D) == 0, "type cannot be bound to a statement");
    }
  }

  detail::conn* c_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  Deadline dl_ = kNoDeadline;
  detail::cachedStmt* slot_ = nullptr;  // set when the statement is a kept one
  error err_;
};

// The rows of a query. When made by DB::Query it holds the connection until
// it is destroyed.
class Rows {
 public:
  Rows() = default;
  Rows(Rows&&) noexcept = default;
  // The old statement is finalised before its connection is released (a
  // defaulted assignment would release the connection first).
  Rows& operator=(Rows&& o) noexcept {
    if (this != &o) {
      stmt_ = std::move(o.stmt_);
      lock_ = std::move(o.lock_);
      err_ = std::move(o.err_);
    }
    return *this;
  }

  bool Next() { return !err_ && stmt_.Next(); }
  error Err() const { return err_ ? err_ : stmt_.Err(); }

  int Columns() const { return stmt_.Columns(); }
  bool IsNull(int col) const { return stmt_.IsNull(col); }
  int64_t Int64(int col) const { return stmt_.Int64(col); }
  bool Bool(int col) const { return stmt_.Bool(col); }
  double Double(int col) const { return stmt_.Double(col); }
  std::string Text(int col) const { return stmt_.Text(col); }
  std::optional<util::Time> Time(int col) const { return stmt_.Time(col); }

 private:
  friend class DB;
  friend class Tx;
  explicit Rows(error err) : err_(std::move(err)) {}
  Rows(std::unique_lock<std::timed_mutex> lock, Stmt stmt) : lock_(std::move(lock)), stmt_(std::move(stmt)) {}

  // Declared before the statement: the statement is finalised before the
  // connection is released.
  std::unique_lock<std::timed_mutex> lock_;
  Stmt stmt_;
  error err_;
};

// A transaction holding the connection; rolled back when destroyed without
// Commit. Begun inside a batch (DB::Batch) it is a savepoint of the batch's
// transaction: Commit releases it, Rollback undoes only its own changes.
class Tx {
 public:
  Tx() = default;
  Tx(Tx&& o) noexcept;
  Tx& operator=(Tx&& o) noexcept;
  ~Tx();

  // Prepares a statement that runs under the deadline.
  errors::Result<Stmt> Prepare(Deadline dl, std::string_view sql);
  // Prepares, binds and runs one statement.
  template <class... A>
  error Exec(Deadline dl, std::string_view sql, const A&... args) {
    auto [st, err] = Prepare(dl, sql);
    if (err) return err;
    return st.Exec(args...);
  }
  template <class... A>
  Rows Query(Deadline dl, std::string_view sql, const A&... args) {
    auto [st, err] = Prepare(dl, sql);
    if (err) return Rows(err);
    if (auto berr = st.Bind(args...); berr) return Rows(berr);
    return Rows({}, std::move(st));
  }
  // Runs a text of several statements without parameters.
  error ExecScript(Deadline dl, std::string_view sql);
  // Rows affected by the last statement.
  int64_t Changes() const;

  error Commit();
  error Rollback();

 private:
  friend class DB;
  Tx(std::unique_lock<std::timed_mutex> lock, detail::conn* c, bool savepoint)
      : lock_(std::move(lock)), c_(c), savepoint_(savepoint) {}
  error active() const;

  std::unique_lock<std::timed_mutex> lock_;
  detail::conn* c_ = nullptr;
  bool done_ = true;
  bool savepoint_ = false;
};

// How a handle opens its file. A reader (a status report beside a running
// service) never creates the file, never writes and gives up on a busy
// database after a short wait.
enum class Access { ReadWrite, ReadOnly };
inline constexpr int kReadOnlyBusyTimeoutMs = 1000;

class DB {
 public:
  // Prepares the handle; the file is opened on first use.
  explicit DB(std::string path, Access access = Access::ReadWrite);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Begins a transaction, waiting for the connection as long as it takes.
  errors::Result<Tx> Begin();
  // Begins a transaction that takes the database's write lock at once
  // (waiting the busy time-out for another writer). For a transaction that
  // reads before it writes: SQLite cannot wait when a deferred transaction's
  // read turns into a write, so that write would fail at once with "database
  // is locked".
  errors::Result<Tx> BeginImmediate();
  // Runs one statement directly on the database.
  template <class... A>
  error Exec(Deadline dl, std::string_view sql, const A&... args) {
    auto [lock, err] = acquire(dl);
    if (err) return err;
    auto [st, perr] = Stmt::prepare(conn_.get(), dl, sql);
    if (perr) return perr;
    return st.Exec(args...);
  }
  // Runs a query directly on the database; the rows hold the connection.
  template <class... A>
  Rows Query(Deadline dl, std::string_view sql, const A&... args) {
    auto [lock, err] = acquire(dl);
    if (err) return Rows(err);
    auto [st, perr] = Stmt::prepare(conn_.get(), dl, sql);
    if (perr) return Rows(perr);
    if (auto berr = st.Bind(args...); berr) return Rows(berr);
    return Rows(std::move(lock), std::move(st));
  }
  // Runs a text of several statements without parameters.
  error ExecScript(Deadline dl, std::string_view sql);
  // Runs `fn` holding the connection inside one transaction, so that many
  // small writes share one commit: every transaction `fn` begins on this
  // thread is a savepoint of it (each still all or nothing), and statements
  // run directly join it. Other threads wait for the connection meanwhile,
  // so `fn` must only do short database work. A batch begun inside a batch
  // joins it. When the batch cannot begin, `fn` runs without one (each of its
  // operations then meets the failure itself) and the error is returned; a
  // failed final commit undoes the whole batch and is returned.
  error Batch(const std::function<void()>& fn);
  // Opens the file if needed and checks that the connection answers.
  error Ping(Deadline dl = kNoDeadline);
  // Closes the connection, after the statement or transaction in progress
  // (and any background checkpoint). Later calls fail with ErrClosed;
  // closing again does nothing.
  error Close();

  const std::string& Path() const { return path_; }

  // Called once, outside the connection's lock, when the database file is
  // found removed or replaced while open: the changes would go to a file
  // nobody will ever read. Every later call fails with the same error.
  void OnFileLost(std::function<void(const error&)> fn);

 private:
  errors::Result<std::unique_lock<std::timed_mutex>> acquire(Deadline dl);
  errors::Result<Tx> begin(std::string_view sql);
  error open();
  // Whether the path still names the file opened; cheap, and done at most
  // once per kFileCheckInterval.
  error checkFileLocked();
  bool inBatch() const { return batchOwner_.load() == std::this_thread::get_id(); }

  std::string path_;
  Access access_;
  std::timed_mutex mu_;
  // The thread running a batch holds mu_ for all of it; its own calls must
  // not take the lock again.
  std::atomic<std::thread::id> batchOwner_{};
  std::unique_ptr<detail::conn> conn_;
  std::unique_ptr<detail::checkpointer> checkpointer_;
  bool closed_ = false;
  // The identity of the file opened (for paths of real files).
  bool checkFile_ = false;
  uint64_t device_ = 0, inode_ = 0;
  Clock::time_point nextCheck_{};
  error lost_;
  std::function<void(const error&)> onLost_;
};

// How often the database's path is compared with the file opened.
inline constexpr std::chrono::seconds kFileCheckInterval{1};

// Runs a group of tasks in one batch of the database (DB::Batch); for a
// background executor's group runner. A failed batch goes to `onFailure`;
// once the database is gone the tasks run on their own.
std::function<void(const std::function<void()>&)> BatchRunner(std::weak_ptr<DB> db,
                                                             std::function<void(const error&)> onFailure);

// The service's database handle on the file "db" of the working directory
// (or another path, for tests).
errors::Result<std::shared_ptr<DB>> NewClient(std::string path = "db");

}  // namespace dorvane::impl::clients::sqlite3
