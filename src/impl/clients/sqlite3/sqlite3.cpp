#include "impl/clients/sqlite3/sqlite3.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/file.hpp"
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
struct cachedStmt {
  sqlite3_stmt* st = nullptr;
  bool busy = false;  // handed out to a Stmt
};

struct conn {
  ::sqlite3* h = nullptr;
  // Deadline of the statement now running; read by the progress handler on
  // the thread that holds the connection.
  Deadline dl = kNoDeadline;
  // Log size at which the next background checkpoint is asked for; only
  // the committing thread, which holds the connection, touches it.
  int nextCheckpoint = kCheckpointFrames;
  struct checkpointer* ckpt = nullptr;
  // Kept statements by their text. Handed back by Stmt destructors, which
  // may run without the connection's lock, hence a lock of its own.
  std::mutex cacheMu;
  std::unordered_map<std::string, cachedStmt> cache;
  bool closed = false;
};

// Enough for every statement text the stores use; others are prepared anew.
constexpr size_t kMaxCachedStatements = 64;

// Copies the write-ahead log into the database file on a thread and a
// connection of its own, so that the flush to disk at its end runs beside the
// commits instead of inside one. The thread starts at the first request.
struct checkpointer {
  explicit checkpointer(std::string path) : path(std::move(path)) {}
  ~checkpointer() { stop(); }

  // Cheap and non-blocking: called from inside a commit.
  void request() {
    std::lock_guard<std::mutex> lock(mu);
    if (stopping) return;
    wanted = true;
    if (!worker.joinable()) {
      worker = std::thread([this] { run(); });
    } else {
      cv.notify_one();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
    }
    cv.notify_one();
    if (worker.joinable()) worker.join();
  }

 private:
  void run() {
    ::sqlite3* h = nullptr;
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stopping || wanted; });
      if (stopping) break;
      wanted = false;
      lock.unlock();
      if (!h) h = open();
      // PASSIVE never waits for the writer or readers; what it cannot copy
      // now, a later request copies. A failure is left to the next one.
      if (h) (void)sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
    lock.unlock();
    if (h) sqlite3_close_v2(h);
  }

  ::sqlite3* open() const {
    ::sqlite3* h = nullptr;
    // A connection learns that the file keeps a write-ahead log only when it
    // first reads it; until then a checkpoint does nothing.
    if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_exec(h, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(h);
      return nullptr;
    }
    return h;
  }

  const std::string path;
  std::mutex mu;
  std::condition_variable cv;
  bool wanted = false;
  bool stopping = false;
  std::thread worker;
};

}  // namespace detail

namespace {

// Called after every commit with the number of frames in the log; takes the
// place of SQLite's own automatic checkpoint, which flushes inside the commit.
// One request per kCheckpointFrames new frames: while commits keep coming a
// checkpoint cannot finish the log, and asking at every commit would only
// keep the background task copying and flushing without pause.
int onWalCommit(void* p, ::sqlite3* h, const char* db, int frames) {
  auto* c = static_cast<detail::conn*>(p);
  if (frames < kCheckpointFrames) {
    c->nextCheckpoint = kCheckpointFrames;  // the log started over
  } else if (frames >= kInlineCheckpointFrames) {
    (void)sqlite3_wal_checkpoint_v2(h, db, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (frames >= c->nextCheckpoint && c->ckpt) {
    c->nextCheckpoint = frames + kCheckpointFrames;
    c->ckpt->request();
  }
  return SQLITE_OK;
}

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
    : c_(std::exchange(o.c_, nullptr)),
      st_(std::exchange(o.st_, nullptr)),
      dl_(o.dl_),
      slot_(std::exchange(o.slot_, nullptr)),
      err_(std::move(o.err_)) {}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    release();
    c_ = std::exchange(o.c_, nullptr);
    st_ = std::exchange(o.st_, nullptr);
    dl_ = o.dl_;
    slot_ = std::exchange(o.slot_, nullptr);
    err_ = std::move(o.err_);
  }
  return *this;
}

Stmt::~Stmt() { release(); }

void Stmt::release() {
  if (!st_) return;
  sqlite3_stmt* st = std::exchange(st_, nullptr);
  detail::cachedStmt* slot = std::exchange(slot_, nullptr);
  if (!slot) {
    sqlite3_finalize(st);
    return;
  }
  // Reset first: a statement left mid-way would keep its read open.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  std::lock_guard<std::mutex> lock(c_->cacheMu);
  if (c_->closed) {
    sqlite3_finalize(st);  // the connection finishes closing with the last one
    slot->st = nullptr;
  }
  slot->busy = false;
}

errors::Result<Stmt> Stmt::prepare(detail::conn* c, Deadline dl, std::string_view sql) {
  if (auto err = expired(dl); err) return {{}, err};
  std::string key(sql);
  {
    std::lock_guard<std::mutex> lock(c->cacheMu);
    auto it = c->cache.find(key);
    if (it != c->cache.end() && !it->second.busy && it->second.st) {
      it->second.busy = true;
      return {Stmt(c, it->second.st, dl, &it->second), {}};
    }
  }
  c->dl = dl;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(c->h, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st,
                              nullptr);
  error err = rc == SQLITE_OK ? error() : lastError(c, rc);
  c->dl = kNoDeadline;
  if (err) {
    sqlite3_finalize(st);
    return {{}, err};
  }
  if (!st) return {{}, errors::New("sql: empty statement")};
  std::lock_guard<std::mutex> lock(c->cacheMu);
  if (c->cache.size() < detail::kMaxCachedStatements && !c->cache.count(key)) {
    auto& slot = c->cache[std::move(key)];
    slot = {st, true};
    return {Stmt(c, st, dl, &slot), {}};
  }
  return {Stmt(c, st, dl), {}};
}

error Stmt::run(detail::conn* c, std::string_view sql) {
  auto [st, err] = prepare(c, kNoDeadline, sql);
  if (err) return err;
  return st.runToEnd();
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
    : lock_(std::move(o.lock_)),
      c_(std::exchange(o.c_, nullptr)),
      done_(std::exchange(o.done_, true)),
      savepoint_(o.savepoint_) {}

Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    if (!done_) Rollback();
    lock_ = std::move(o.lock_);
    c_ = std::exchange(o.c_, nullptr);
    done_ = std::exchange(o.done_, true);
    savepoint_ = o.savepoint_;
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

namespace {
constexpr const char* kSavepoint = "SAVEPOINT dorvane_tx";
constexpr const char* kReleaseSavepoint = "RELEASE dorvane_tx";
constexpr const char* kRollbackSavepoint = "ROLLBACK TO dorvane_tx; RELEASE dorvane_tx";
}  // namespace

error Tx::Commit() {
  if (auto err = active(); err) return err;
  if (savepoint_) {
    error err = Stmt::run(c_, kReleaseSavepoint);
    if (err && !sqlite3_get_autocommit(c_->h)) execScript(c_, kNoDeadline, kRollbackSavepoint);
    done_ = true;
    return err;
  }
  error err = Stmt::run(c_, "COMMIT");
  if (err) {
    // A failed COMMIT may leave the transaction open; end it before the
    // connection goes back to others.
    if (!sqlite3_get_autocommit(c_->h)) Stmt::run(c_, "ROLLBACK");
  }
  done_ = true;
  lock_ = {};
  return err;
}

error Tx::Rollback() {
  if (auto err = active(); err) return err;
  error err;
  // SQLite may already have rolled back after a failed statement (inside a
  // batch, the whole batch).
  if (!sqlite3_get_autocommit(c_->h)) {
    err = savepoint_ ? execScript(c_, kNoDeadline, kRollbackSavepoint) : Stmt::run(c_, "ROLLBACK");
  }
  done_ = true;
  lock_ = {};
  return err;
}

// ---- DB ----

DB::DB(std::string path, Access access)
    : path_(std::move(path)), access_(access), conn_(std::make_unique<detail::conn>()) {}

DB::~DB() { Close(); }

error DB::open() {
  // The database holds the account's credentials: a new file is the owner's
  // alone (SQLite gives its -wal and -shm files the same mode). When this
  // fails, SQLite's own open below says why.
  const bool realFile = path_ != ":memory:" && path_.rfind("file:", 0) != 0;
  const bool reader = access_ == Access::ReadOnly;
  if (realFile && !reader) (void)platform::CreatePrivateFile(path_);
  ::sqlite3* h = nullptr;
  const int flags = reader ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path_.c_str(), &h, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error err = errors::New(h ? sqlite3_errmsg(h) : sqlite3_errstr(rc));
    sqlite3_close_v2(h);
    return err;
  }
  // SQLite falls back to reading alone when the file cannot be written; the
  // service would then run without saving anything, and leave its log files
  // read-only behind it. Nothing has touched the file yet: stop here.
  if (!reader && sqlite3_db_readonly(h, "main") == 1) {
    sqlite3_close_v2(h);
    return errors::Errorf("the database %s cannot be written: attempt to write a readonly database", path_);
  }
  if (realFile) {
    auto [st, serr] = platform::Stat(path_);
    if (serr) {
      sqlite3_close_v2(h);
      return serr;
    }
    checkFile_ = true;
    device_ = st.Device;
    inode_ = st.Inode;
    nextCheck_ = Clock::now() + kFileCheckInterval;
  }
  sqlite3_extended_result_codes(h, 0);
  sqlite3_busy_timeout(h, reader ? kReadOnlyBusyTimeoutMs : kBusyTimeoutMs);
  sqlite3_progress_handler(h, kProgressSteps, onProgress, conn_.get());
  if (!reader) {
    if (!checkpointer_) checkpointer_ = std::make_unique<detail::checkpointer>(path_);
    conn_->ckpt = checkpointer_.get();
    sqlite3_wal_hook(h, onWalCommit, conn_.get());
  }
  conn_->h = h;
  return {};
}

errors::Result<std::unique_lock<std::timed_mutex>> DB::acquire(Deadline dl) {
  std::unique_lock<std::timed_mutex> lock(mu_, std::defer_lock);
  // The batch holds the lock already, and the connection is open.
  if (inBatch()) return {std::move(lock), {}};
  if (dl == kNoDeadline) {
    lock.lock();
  } else {
#if defined(__SANITIZE_THREAD__)
    // The ThreadSanitizer of g++ 12 does not see a timed lock (it is taken
    // with pthread_mutex_clocklock, which it does not intercept) and would
    // report every unlock of it as wrong; its build polls instead.
    while (!lock.try_lock()) {
      if (Clock::now() >= dl) return {{}, ErrDeadlineExceeded};
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
#else
    if (!lock.try_lock_until(dl)) return {{}, ErrDeadlineExceeded};
#endif
  }
  if (closed_) return {{}, ErrClosed};
  if (lost_) return {{}, lost_};
  if (!conn_->h) {
    if (auto err = open(); err) return {{}, err};
  }
  if (auto err = checkFileLocked(); err) {
    auto notify = std::exchange(onLost_, nullptr);
    lock.unlock();
    if (notify) notify(err);
    return {{}, err};
  }
  return {std::move(lock), {}};
}

error DB::checkFileLocked() {
  if (!checkFile_) return {};
  const auto now = Clock::now();
  if (now < nextCheck_) return {};
  nextCheck_ = now + kFileCheckInterval;
  auto [st, err] = platform::Stat(path_);
  if (err ? !platform::IsNotExist(err) : st.Device == device_ && st.Inode == inode_) return {};
  lost_ = errors::Errorf("the database file %s was removed or replaced while in use", path_);
  return lost_;
}

void DB::OnFileLost(std::function<void(const error&)> fn) {
  std::lock_guard<std::timed_mutex> lock(mu_);
  onLost_ = std::move(fn);
}

errors::Result<Tx> DB::Begin() { return begin("BEGIN"); }

errors::Result<Tx> DB::BeginImmediate() { return begin("BEGIN IMMEDIATE"); }

errors::Result<Tx> DB::begin(std::string_view sql) {
  const bool savepoint = inBatch();
  auto [lock, err] = acquire(kNoDeadline);
  if (err) return {{}, err};
  if (auto berr = Stmt::run(conn_.get(), savepoint ? kSavepoint : sql); berr) return {{}, berr};
  Tx tx(std::move(lock), conn_.get(), savepoint);
  tx.done_ = false;
  return {std::move(tx), {}};
}

error DB::Batch(const std::function<void()>& fn) {
  if (inBatch()) {
    fn();
    return {};
  }
  // BEGIN IMMEDIATE: the batch will write, and a deferred transaction could
  // not wait for another process's writer when its first write comes.
  auto [tx, err] = begin("BEGIN IMMEDIATE");
  if (err) {
    fn();
    return err;
  }
  batchOwner_.store(std::this_thread::get_id());
  // Ownership ends while the lock is still held (also when `fn` throws):
  // once released, the next batch's thread may already own it.
  struct ownerReset {
    std::atomic<std::thread::id>& owner;
    ~ownerReset() { owner.store(std::thread::id()); }
  };
  {
    ownerReset reset{batchOwner_};
    fn();
  }
  return tx.Commit();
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
  // The last connection to close copies the log back and removes it.
  if (checkpointer_) checkpointer_->stop();
  {
    std::lock_guard<std::mutex> cacheLock(conn_->cacheMu);
    conn_->closed = true;
    for (auto& [sql, slot] : conn_->cache) {
      if (slot.busy || !slot.st) continue;
      sqlite3_finalize(slot.st);
      slot.st = nullptr;
    }
  }
  if (!conn_->h) return {};
  int rc = sqlite3_close_v2(conn_->h);
  conn_->h = nullptr;
  return rc == SQLITE_OK ? error() : errors::New(sqlite3_errstr(rc));
}

std::function<void(const std::function<void()>&)> BatchRunner(std::weak_ptr<DB> db,
                                                             std::function<void(const error&)> onFailure) {
  return [db = std::move(db), onFailure = std::move(onFailure)](const std::function<void()>& runAll) {
    auto d = db.lock();
    if (!d) {
      runAll();
      return;
    }
    if (auto err = d->Batch(runAll); err && onFailure) onFailure(err);
  };
}

errors::Result<std::shared_ptr<DB>> NewClient(std::string path) {
  if (path.empty()) return {{}, errors::New("sql: empty database path")};
  return {std::make_shared<DB>(std::move(path)), {}};
}

}  // namespace dorvane::impl::clients::sqlite3
