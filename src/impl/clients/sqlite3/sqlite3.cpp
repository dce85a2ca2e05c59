#include "impl/clients/sqlite3/sqlite3.hpp"

#include <utility>

#include "platform/platform.hpp"

namespace dorvane::impl::clients::sqlite3 {

const char* const kConnectionSettings =
    "PRAGMA cache_size = 32768;\n"
    "PRAGMA cache_spill = OFF;\n"
    "PRAGMA foreign_keys = OFF;\n"
    "PRAGMA journal_size_limit = 67110000;\n"
    "PRAGMA locking_mode = NORMAL;\n"
    "PRAGMA synchronous = NORMAL;\n"
    "PRAGMA temp_store = MEMORY;\n"
    "PRAGMA journal_mode = WAL;\n";

const error ErrClosed = errors::New("sql: database is closed");
const error ErrDeadlineExceeded = errors::New("context deadline exceeded");

namespace detail {
struct conn {
  ::sqlite3* h = nullptr;
  // Deadline of the statement now running; read by the progress handler on
  // the thread that holds the connection.
  Deadline dl = kNoDeadline;
};
}  // namespace detail

namespace {

// Virtual machine steps between two deadline checks: often enough to stop
// within a few milliseconds, rare enough to cost nothing measurable.
constexpr int kProgressSteps = 1000;

int onProgress(void* p) {
  auto* c = static_cast<detail::conn*>(p);
  return (c->dl != kNoDeadline && Clock::now() >= c->dl) ? 1 : 0;
}

// The error of a failed call on the connection.
error lastError(detail::conn* c, int rc) {
  if ((rc & 0xff) == SQLITE_INTERRUPT && c->dl != kNoDeadline && Clock::now() >= c->dl) return ErrDeadlineExceeded;
  const char* msg = c->h ? sqlite3_errmsg(c->h) : nullptr;
  if (!msg || !*msg) msg = sqlite3_errstr(rc);
  return errors::New(msg);
}

error expired(Deadline dl) { return (dl != kNoDeadline && Clock::now() >= dl) ? ErrDeadlineExceeded : error(); }

error execScript(detail::conn* c, Deadline dl, std::string_view sql) {
  if (auto err = expired(dl); err) return err;
  c->dl = dl;
  std::string text(sql);  // sqlite3_exec needs a terminated text
  int rc = sqlite3_exec(c->h, text.c_str(), nullptr, nullptr, nullptr);
  error err = rc == SQLITE_OK ? error() : lastError(c, rc);
  c->dl = kNoDeadline;
  return err;
}

}  // namespace

// ---- Stmt ----

Stmt::Stmt(Stmt&& o) noexcept
    : c_(std::exchange(o.c_, nullptr)), st_(std::exchange(o.st_, nullptr)), dl_(o.dl_), err_(std::move(o.err_)) {}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    c_ = std::exchange(o.c_, nullptr);
    st_ = std::exchange(o.st_, nullptr);
    dl_ = o.dl_;
    err_ = std::move(o.err_);
  }
  return *this;
}

Stmt::~Stmt() {
  if (st_) sqlite3_finalize(st_);
}

errors::Result<Stmt> Stmt::prepare(detail::conn* c, Deadline dl, std::string_view sql) {
  if (auto err = expired(dl); err) return {{}, err};
  c->dl = dl;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(c->h, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  error err = rc == SQLITE_OK ? error() : lastError(c, rc);
  c->dl = kNoDeadline;
  if (err) {
    sqlite3_finalize(st);
    return {{}, err};
  }
  if (!st) return {{}, errors::New("sql: empty statement")};
  return {Stmt(c, st, dl), {}};
}

error Stmt::reset() {
  if (!st_) return errors::New("sql: statement is not prepared");
  err_ = {};
  sqlite3_reset(st_);  // its code repeats the last step's failure, already reported
  sqlite3_clear_bindings(st_);
  return {};
}

error Stmt::bindNull(int i) {
  return sqlite3_bind_null(st_, i) == SQLITE_OK ? error() : lastError(c_, sqlite3_errcode(c_->h));
}
error Stmt::bindInt(int i, int64_t v) {
  return sqlite3_bind_int64(st_, i, v) == SQLITE_OK ? error() : lastError(c_, sqlite3_errcode(c_->h));
}
error Stmt::bindDouble(int i, double v) {
  return sqlite3_bind_double(st_, i, v) == SQLITE_OK ? error() : lastError(c_, sqlite3_errcode(c_->h));
}
error Stmt::bindText(int i, std::string_view v) {
  int rc = sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return rc == SQLITE_OK ? error() : lastError(c_, rc);
}

error Stmt::step(bool& row) {
  row = false;
  if (auto err = expired(dl_); err) return err;
  c_->dl = dl_;
  int rc = sqlite3_step(st_);
  error err;
  if (rc == SQLITE_ROW) {
    row = true;
  } else if (rc != SQLITE_DONE) {
    err = lastError(c_, rc);
  }
  c_->dl = kNoDeadline;
  return err;
}

error Stmt::runToEnd() {
  bool row = true;
  while (row) {
    if (auto err = step(row); err) return err_ = err;
  }
  return {};
}

bool Stmt::Next() {
  if (!st_ || err_) return false;
  bool row = false;
  err_ = step(row);
  return row;
}

int64_t Stmt::Changes() const { return c_ && c_->h ? sqlite3_changes64(c_->h) : 0; }
int Stmt::Columns() const { return st_ ? sqlite3_column_count(st_) : 0; }
bool Stmt::IsNull(int col) const { return !st_ || sqlite3_column_type(st_, col) == SQLITE_NULL; }
int64_t Stmt::Int64(int col) const { return st_ ? sqlite3_column_int64(st_, col) : 0; }
double Stmt::Double(int col) const { return st_ ? sqlite3_column_double(st_, col) : 0; }

std::string Stmt::Text(int col) const {
  if (!st_) return {};
  const auto* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

std::optional<util::Time> Stmt::Time(int col) const {
  if (IsNull(col)) return std::nullopt;
  return util::ParseDBTime(Text(col));
}

// ---- Tx ----

Tx::Tx(Tx&& o) noexcept
    : lock_(std::move(o.lock_)), c_(std::exchange(o.c_, nullptr)), done_(std::exchange(o.done_, true)) {}

Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    if (!done_) Rollback();
    lock_ = std::move(o.lock_);
    c_ = std::exchange(o.c_, nullptr);
    done_ = std::exchange(o.done_, true);
  }
  return *this;
}

Tx::~Tx() {
  if (!done_) Rollback();
}

error Tx::active() const {
  if (!c_ || done_) return errors::New("sql: transaction has already been committed or rolled back");
  return {};
}

errors::Result<Stmt> Tx::Prepare(Deadline dl, std::string_view sql) {
  if (auto err = active(); err) return {{}, err};
  return Stmt::prepare(c_, dl, sql);
}

error Tx::ExecScript(Deadline dl, std::string_view sql) {
  if (auto err = active(); err) return err;
  return execScript(c_, dl, sql);
}

int64_t Tx::Changes() const { return c_ && c_->h ? sqlite3_changes64(c_->h) : 0; }

error Tx::Commit() {
  if (auto err = active(); err) return err;
  error err = execScript(c_, kNoDeadline, "COMMIT");
  if (err) {
    // A failed COMMIT may leave the transaction open; end it before the
    // connection goes back to others.
    if (!sqlite3_get_autocommit(c_->h)) execScript(c_, kNoDeadline, "ROLLBACK");
  }
  done_ = true;
  lock_ = {};
  return err;
}

error Tx::Rollback() {
  if (auto err = active(); err) return err;
  error err;
  // SQLite may already have rolled back after a failed statement.
  if (!sqlite3_get_autocommit(c_->h)) err = execScript(c_, kNoDeadline, "ROLLBACK");
  done_ = true;
  lock_ = {};
  return err;
}

// ---- DB ----

DB::DB(std::string path) : path_(std::move(path)), conn_(std::make_unique<detail::conn>()) {}

DB::~DB() { Close(); }

error DB::open() {
  // The database holds the account's credentials: a new file is the owner's
  // alone (SQLite gives its -wal and -shm files the same mode). When this
  // fails, SQLite's own open below says why.
  if (path_ != ":memory:" && path_.rfind("file:", 0) != 0) (void)platform::CreatePrivateFile(path_);
  ::sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    error err = errors::New(h ? sqlite3_errmsg(h) : sqlite3_errstr(rc));
    sqlite3_close_v2(h);
    return err;
  }
  sqlite3_extended_result_codes(h, 0);
  sqlite3_busy_timeout(h, kBusyTimeoutMs);
  sqlite3_progress_handler(h, kProgressSteps, onProgress, conn_.get());
  conn_->h = h;
  return {};
}

errors::Result<std::unique_lock<std::timed_mutex>> DB::acquire(Deadline dl) {
  std::unique_lock<std::timed_mutex> lock(mu_, std::defer_lock);
  if (dl == kNoDeadline) {
    lock.lock();
  } else if (!lock.try_lock_until(dl)) {
    return {{}, ErrDeadlineExceeded};
  }
  if (closed_) return {{}, ErrClosed};
  if (!conn_->h) {
    if (auto err = open(); err) return {{}, err};
  }
  return {std::move(lock), {}};
}

errors::Result<Tx> DB::Begin() { return begin("BEGIN"); }

errors::Result<Tx> DB::BeginImmediate() { return begin("BEGIN IMMEDIATE"); }

errors::Result<Tx> DB::begin(std::string_view sql) {
  auto [lock, err] = acquire(kNoDeadline);
  if (err) return {{}, err};
  if (auto berr = execScript(conn_.get(), kNoDeadline, sql); berr) return {{}, berr};
  Tx tx(std::move(lock), conn_.get());
  tx.done_ = false;
  return {std::move(tx), {}};
}

error DB::ExecScript(Deadline dl, std::string_view sql) {
  auto [lock, err] = acquire(dl);
  if (err) return err;
  return execScript(conn_.get(), dl, sql);
}

error DB::Ping(Deadline dl) {
  auto [lock, err] = acquire(dl);
  if (err) return err;
  return execScript(conn_.get(), dl, "SELECT 1");
}

error DB::Close() {
  std::lock_guard<std::timed_mutex> lock(mu_);
  if (closed_) return {};
  closed_ = true;
  if (!conn_->h) return {};
  int rc = sqlite3_close_v2(conn_->h);
  conn_->h = nullptr;
  return rc == SQLITE_OK ? error() : errors::New(sqlite3_errstr(rc));
}

errors::Result<std::shared_ptr<DB>> NewClient(std::string path) {
  if (path.empty()) return {{}, errors::New("sql: empty database path")};
  return {std::make_shared<DB>(std::move(path)), {}};
}

}  // namespace dorvane::impl::clients::sqlite3
