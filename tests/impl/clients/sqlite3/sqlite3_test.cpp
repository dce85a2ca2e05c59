/*
 * Tests the SQLite handle on real database files: lazy opening, bound values, transactions,
 * deadlines, batches, closing and the write-ahead log. A handle has one connection, which an open
 * transaction, a live Rows or a batch holds, so other threads wait for it until their deadline. To
 * observe the moment of release, a test stores its handle in finalizeProbe; the replaced finalize
 * or reset takes it out, tries the connection from a second thread and leaves the answer in
 * connectionFreeAtFinalize. As elsewhere, a returned error converts to true, so EXPECT_FALSE on a
 * call means success.
 */
#include "impl/clients/sqlite3/sqlite3.hpp"

#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/unprivileged.hpp"
#endif

// SQLite's functions are replaced through the dynamic linker (the next
// definition in the search order); the Windows programs link SQLite
// statically, where a second definition would clash.
#ifndef _WIN32
namespace dorvane::impl::clients::sqlite3 {
namespace {
// Set by a test: the next statement finalised asks this handle whether its
// connection is free at that moment.
std::atomic<DB*> finalizeProbe{nullptr};
// Starts false, which is also the good answer, so a test must first see that finalizeProbe was
// taken before this value means anything.
std::atomic<bool> connectionFreeAtFinalize{false};
}  // namespace
}  // namespace dorvane::impl::clients::sqlite3

namespace {
void probeRelease(sqlite3_stmt* st) {
  namespace s = dorvane::impl::clients::sqlite3;
  if (st && s::finalizeProbe.load()) {
    // The exchange hands the probe to exactly one release. It is cleared before the ping starts,
    // so a statement released by the ping itself finds nothing and does not recurse.
    if (s::DB* db = s::finalizeProbe.exchange(nullptr)) {
      // A second thread is needed because the question is whether somebody else could get the
      // connection now. The join keeps the statement unreleased until the answer is in; a held
      // connection makes the ping give up after 50ms.
      std::thread([db] {
        s::connectionFreeAtFinalize = !db->Ping(s::DeadlineIn(std::chrono::milliseconds(50)));
      }).join();
    }
  }
}
}  // namespace

// Stand in front of SQLite's own finalize and reset (a statement kept for
// reuse is reset instead of finalised) for the whole test program; they only
// look when a test has set the probe.
extern "C" int sqlite3_finalize(sqlite3_stmt* st) {
  using finalizeFn = int (*)(sqlite3_stmt*);
  // RTLD_NEXT skips this definition and finds SQLite's own; a plain call by name would come
  // straight back here. The static is looked up once, on first use.
  static const finalizeFn next = reinterpret_cast<finalizeFn>(::dlsym(RTLD_NEXT, "sqlite3_finalize"));
  probeRelease(st);
  return next ? next(st) : SQLITE_MISUSE;
}

// Same detour as finalize, for statements that go back to be reused. The probe runs before the
// real reset, while the statement is still in use.
extern "C" int sqlite3_reset(sqlite3_stmt* st) {
  using resetFn = int (*)(sqlite3_stmt*);
  static const resetFn next = reinterpret_cast<resetFn>(::dlsym(RTLD_NEXT, "sqlite3_reset"));
  probeRelease(st);
  return next ? next(st) : SQLITE_MISUSE;
}
#endif

namespace dorvane::impl::clients::sqlite3 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SqliteHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "db";
    auto [db, err] = NewClient(path_.string());
    ASSERT_FALSE(err) << err.Error();
    db_ = db;
  }
  // db_ stays null when SetUp fails at its assertion, hence the check. Tests that closed the
  // handle themselves are fine, since a second Close returns no error.
  void TearDown() override {
    if (db_) db_->Close();
  }
  // A deadline is a point in time, not a duration, so each call needs a fresh one; a stored value
  // would run out during a long test.
  Deadline dl() const { return DeadlineIn(kStatementTimeout); }

  testing::TempDir tmp_;
  fs::path dir_ = tmp_.Path(), path_;
  std::shared_ptr<DB> db_;
};

TEST_F(SqliteHandleTest, OpensTheFileOnFirstUse) {
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_FALSE(db_->Ping());
  EXPECT_TRUE(fs::exists(path_));
}

TEST_F(SqliteHandleTest, OpenFailureIsAnErrorAndLaterCallsTryAgain) {
  auto [db, err] = NewClient((dir_ / "missing" / "db").string());
  ASSERT_FALSE(err);
  // SQLite creates a missing file but not a missing folder, so the first ping fails. The handle
  // keeps no memory of that: once the folder exists, the same handle opens.
  EXPECT_TRUE(db->Ping());
  fs::create_directory(dir_ / "missing");
  EXPECT_FALSE(db->Ping());
}

// A database the service cannot write is refused at once, before SQLite
// reads it (which would leave its -wal and -shm files behind, read-only).
TEST_F(SqliteHandleTest, AFileThatCannotBeWrittenIsRefusedUntouched) {
  // These settings switch the file to write-ahead logging, so a careless open would produce the
  // -wal and -shm files looked for at the end. The Close below removes the ones made here.
  ASSERT_FALSE(db_->ExecScript(dl(), kConnectionSettings));
  ASSERT_FALSE(db_->Exec(dl(), "CREATE TABLE t (v INTEGER)"));
  ASSERT_FALSE(db_->Close());
  fs::permissions(path_, fs::perms(0444));
  // Declared outside the block so the text survives it; the handle, the rows and the dropped
  // privilege all end with the block, before the files are inspected.
  error err;
  {
#ifndef _WIN32
    testing::FilePermissionsBind unprivileged;
    if (!unprivileged.Active()) GTEST_SKIP() << "cannot drop file capabilities";
#endif
    auto [db, nerr] = NewClient(path_.string());
    ASSERT_FALSE(nerr);
    auto rows = db->Query(dl(), "SELECT count(*) FROM t");
    EXPECT_FALSE(rows.Next());
    err = rows.Err();
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "the database " + path_.string() + " cannot be written: attempt to write a readonly database");
  EXPECT_FALSE(fs::exists(path_.string() + "-wal"));
  EXPECT_FALSE(fs::exists(path_.string() + "-shm"));
}

// A database file removed or replaced while open would swallow every later
// change: the handle notices it, says so once, and refuses further work.
#ifndef _WIN32  // SQLite opens its file on Windows without FILE_SHARE_DELETE: it can be neither removed nor replaced
TEST_F(SqliteHandleTest, AFileRemovedOrReplacedWhileOpenStopsTheHandle) {
  // The two rows differ in what is left at the path: nothing at all, or a different and empty
  // file. A test for existence alone would miss the second.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> swap;
  } cases[] = {
      {"removed", [](const fs::path& p) { fs::remove(p); }},
      {"replaced", [](const fs::path& p) {
         std::ofstream(p.string() + ".new") << "";
         fs::rename(p.string() + ".new", p);
       }},
  };
  for (const auto& c : cases) {
    const fs::path p = dir_ / (std::string("db-") + c.name);
    auto [db, nerr] = NewClient(p.string());
    ASSERT_FALSE(nerr);
    std::vector<std::string> lost;
    db->OnFileLost([&](const error& e) { lost.push_back(e.Error()); });
    ASSERT_FALSE(db->Exec(dl(), "CREATE TABLE t (v INTEGER)")) << c.name;
    c.swap(p);
    // The file is looked at only once per interval, so the wait has to outlast it before the next
    // statement is certain to notice.
    std::this_thread::sleep_for(kFileCheckInterval + 100ms);
    const std::string want = "the database file " + p.string() + " was removed or replaced while in use";
    // Both calls must fail with the same text, while the callback list checked afterwards holds
    // one entry: the loss is announced once, the refusal repeats.
    for (int i = 0; i < 2; ++i) {
      error err = db->Exec(dl(), "INSERT INTO t VALUES (1)");
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Error(), want) << c.name;
    }
    EXPECT_EQ(lost, std::vector<std::string>{want}) << c.name;
    EXPECT_FALSE(db->Close());
  }
}
#endif

TEST_F(SqliteHandleTest, BoundValuesReadBack) {
  ASSERT_FALSE(db_->ExecScript(dl(), "CREATE TABLE t (i INTEGER, d REAL, s TEXT, ts TIMESTAMP, b BOOLEAN)"));
  // 1715360587 is 17:03:07 UTC on 2024-05-10; the offset of minus three hours makes it 14:03:07,
  // and 250000000 nanoseconds print as ".25".
  const util::Time when{1715360587, 250000000, -3 * 3600};
  std::optional<std::string> none;
  std::optional<int64_t> seven = 7;
  // The number exceeds 32 bits, so a narrowing bind would show. The text with a quote and a
  // semicolon comes back unchanged because it is bound as a value and not parsed as SQL.
  ASSERT_FALSE(db_->Exec(dl(), "INSERT INTO t VALUES (?, ?, ?, ?, ?)", int64_t{1} << 40, 2.5, "a'b; DROP TABLE t", when, true));
  // An optional with a value binds that value; an empty one binds NULL, just like nullptr.
  ASSERT_FALSE(db_->Exec(dl(), "INSERT INTO t VALUES (?, ?, ?, ?, ?)", seven, nullptr, none, std::string("x"), false));

  auto rows = db_->Query(dl(), "SELECT i, d, s, ts, b, typeof(ts) FROM t ORDER BY rowid");
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.Int64(0), int64_t{1} << 40);
  EXPECT_EQ(rows.Double(1), 2.5);
  EXPECT_EQ(rows.Text(2), "a'b; DROP TABLE t");
  EXPECT_EQ(rows.Text(3), "2024-05-10 14:03:07.25-03:00");
  ASSERT_TRUE(rows.Time(3).has_value());
  EXPECT_TRUE(rows.Time(3)->Equal(when));
  EXPECT_TRUE(rows.Bool(4));
  EXPECT_EQ(rows.Text(5), "text");
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.Int64(0), 7);
  EXPECT_TRUE(rows.IsNull(1));
  EXPECT_TRUE(rows.IsNull(2));
  EXPECT_FALSE(rows.Time(3).has_value());  // "x" is no time
  EXPECT_FALSE(rows.Bool(4));
  EXPECT_FALSE(rows.Next());
  EXPECT_FALSE(rows.Err());
}

TEST_F(SqliteHandleTest, FailuresCarryTheDatabaseText) {
  ASSERT_FALSE(db_->ExecScript(dl(), "CREATE TABLE t (p TEXT UNIQUE)"));
  EXPECT_EQ(db_->Exec(dl(), "SELEC 1").Error(), "near \"SELEC\": syntax error");
  ASSERT_FALSE(db_->Exec(dl(), "INSERT INTO t VALUES (?)", "a"));
  EXPECT_EQ(db_->Exec(dl(), "INSERT INTO t VALUES (?)", "a").Error(), "UNIQUE constraint failed: t.p");
  // Query returns no separate error: a failure to prepare appears as no row from Next, with the
  // cause in Err. A loop over Next must therefore be followed by a look at Err.
  auto rows = db_->Query(dl(), "SELECT nope FROM t");
  EXPECT_FALSE(rows.Next());
  EXPECT_EQ(rows.Err().Error(), "no such column: nope");
}

TEST_F(SqliteHandleTest, TransactionRollsBackUnlessCommitted) {
  ASSERT_FALSE(db_->ExecScript(dl(), "CREATE TABLE t (p TEXT UNIQUE)"));
  {
    auto [tx, err] = db_->Begin();
    ASSERT_FALSE(err);
    ASSERT_FALSE(tx.Exec(dl(), "INSERT INTO t VALUES (?)", "dropped"));
  }  // no commit
  {
    // All or nothing: the second row fails, the first goes with it.
    auto [tx, err] = db_->Begin();
    ASSERT_FALSE(err);
    auto [st, perr] = tx.Prepare(dl(), "INSERT INTO t VALUES (?)");
    ASSERT_FALSE(perr);
    ASSERT_FALSE(st.Exec("x"));
    EXPECT_EQ(st.Changes(), 1);
    EXPECT_TRUE(st.Exec("x"));
  }
  {
    auto [tx, err] = db_->Begin();
    ASSERT_FALSE(err);
    ASSERT_FALSE(tx.Exec(dl(), "INSERT INTO t VALUES (?)", "kept"));
    ASSERT_FALSE(tx.Commit());
    EXPECT_TRUE(tx.Commit());  // only once
  }
  // All surviving rows are joined into one text, so a rollback that failed would show up as an
  // extra name beside "kept".
  auto rows = db_->Query(dl(), "SELECT group_concat(p) FROM t");
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.Text(0), "kept");
}

TEST_F(SqliteHandleTest, StatementPastItsDeadlineIsInterrupted) {
  // A query that never ends on its own.
  const char* endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  auto rows = db_->Query(DeadlineIn(50ms), endless);
  EXPECT_FALSE(rows.Next());
  EXPECT_EQ(rows.Err(), ErrDeadlineExceeded);
  // Assigning an empty Rows lets go of the interrupted statement and with it the connection, which
  // the calls below need.
  rows = Rows();

  // The deadline has already passed, so even a trivial statement is refused.
  EXPECT_EQ(db_->Exec(Clock::now() - 1s, "SELECT 1"), ErrDeadlineExceeded);
  // The connection is fine afterwards.
  EXPECT_FALSE(db_->Exec(dl(), "SELECT 1"));
}

TEST_F(SqliteHandleTest, WaitingForTheConnectionCountsAgainstTheDeadline) {
  auto [tx, err] = db_->Begin();
  ASSERT_FALSE(err);
  error other;
  // The open transaction holds the connection, so this statement cannot start and its 50ms are
  // spent waiting. The transaction is not disturbed and still commits.
  std::thread t([&] { other = db_->Exec(DeadlineIn(50ms), "SELECT 1"); });
  t.join();
  EXPECT_EQ(other, ErrDeadlineExceeded);
  EXPECT_FALSE(tx.Commit());
}

TEST_F(SqliteHandleTest, CloseWaitsForTheTransactionThenRefusesCalls) {
  ASSERT_FALSE(db_->ExecScript(dl(), "CREATE TABLE t (p TEXT)"));
  auto [tx, err] = db_->Begin();
  ASSERT_FALSE(err);
  std::atomic<bool> closed{false};
  // Close blocks here for as long as the transaction is open, so it needs its own thread; joining
  // that thread before the commit would never return.
  std::thread closer([&] {
    db_->Close();
    closed = true;
  });
  // Works whether or not Close has begun: a transaction that is already running may finish, and
  // only new calls are turned away.
  ASSERT_FALSE(tx.Exec(dl(), "INSERT INTO t VALUES (?)", "in flight"));
  EXPECT_FALSE(closed);
  EXPECT_FALSE(tx.Commit());
  closer.join();

  EXPECT_EQ(db_->Exec(dl(), "SELECT 1"), ErrClosed);
  EXPECT_EQ(db_->Begin().err, ErrClosed);
  EXPECT_EQ(db_->Query(dl(), "SELECT 1").Err(), ErrClosed);
  EXPECT_FALSE(db_->Close());

  // The committed row is on disk.
  auto [again, aerr] = NewClient(path_.string());
  ASSERT_FALSE(aerr);
  auto rows = again->Query(dl(), "SELECT p FROM t");
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.Text(0), "in flight");
}

TEST_F(SqliteHandleTest, CloseWhileManyThreadsWriteNeverCrashes) {
  ASSERT_FALSE(db_->ExecScript(dl(), "CREATE TABLE t (n INTEGER)"));
  std::atomic<int> ok{0}, refused{0}, other{0};
  // Set after a call has completed. Waiting for it before Close guarantees that at least one call
  // was finished on an open handle, which the last check on ok relies on.
  std::atomic<bool> started{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        error err;
        if (n % 2 == 0) {
          // The factor 1000 keeps the threads apart, as n stays below 200: thread 5 writes from
          // 5000 to 5198.
          err = db_->Exec(dl(), "INSERT INTO t VALUES (?)", i * 1000 + n);
        } else {
          auto [tx, berr] = db_->Begin();
          err = berr ? berr : tx.Exec(dl(), "UPDATE t SET n = n + 1 WHERE n = ?", n);
          if (!err) err = tx.Commit();
        }
        started = true;
        if (!err) ++ok;
        else if (err == ErrClosed) ++refused;
        else ++other;
      }
    });
  }
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(db_->Close());
  for (auto& t : threads) t.join();
  // Each of the 1200 calls either completes or gets ErrClosed; any other error would mean that
  // Close pulled the connection from under a running statement.
  EXPECT_EQ(other, 0);
  EXPECT_EQ(ok + refused, 6 * 200);
  EXPECT_GT(ok, 0);
}

#ifndef _WIN32  // needs the replaced sqlite3_finalize above
TEST_F(SqliteHandleTest, RowsMovedOverRowsFinaliseBeforeTheConnectionIsReleased) {
  ASSERT_FALSE(db_->ExecScript(dl(), "CREATE TABLE t (i INTEGER); INSERT INTO t VALUES (1), (2);"));
  auto rows = db_->Query(dl(), "SELECT i FROM t");
  ASSERT_TRUE(rows.Next());
  // Armed only after Next, so that the release seen is the one caused by the assignment below and
  // not one made while the query was being set up.
  finalizeProbe = db_.get();
  rows = Rows();
  EXPECT_EQ(finalizeProbe.load(), nullptr) << "the old statement was not released";
  EXPECT_FALSE(connectionFreeAtFinalize) << "another thread could use the connection before the release";
  EXPECT_FALSE(db_->Ping(dl()));  // and it is free afterwards
}
#endif

TEST_F(SqliteHandleTest, ConnectionSettingsApply) {
  ASSERT_FALSE(db_->ExecScript(dl(), kConnectionSettings));
  const std::pair<const char*, const char*> want[] = {
      {"PRAGMA cache_size", "32768"},          {"PRAGMA cache_spill", "0"},
      {"PRAGMA foreign_keys", "0"},            {"PRAGMA journal_size_limit", "67110000"},
      {"PRAGMA locking_mode", "normal"},       {"PRAGMA synchronous", "1"},
      {"PRAGMA temp_store", "2"},              {"PRAGMA journal_mode", "wal"},
  };
  for (const auto& [q, v] : want) {
    auto rows = db_->Query(dl(), q);
    ASSERT_TRUE(rows.Next()) << q;
    EXPECT_EQ(rows.Text(0), v) << q;
  }
}

// Returns -1 when no row comes back, which keeps a failed query apart from an empty table. It has
// no deadline, so it can wait out a whole batch.
int64_t count(DB& db, const char* sql = "SELECT COUNT(*) FROM t") {
  auto rows = db.Query(kNoDeadline, sql);
  return rows.Next() ? rows.Int64(0) : -1;
}

TEST_F(SqliteHandleTest, BatchCommitsOnceAndEachTransactionInItStaysAllOrNothing) {
  ASSERT_FALSE(db_->ExecScript(dl(), "CREATE TABLE t (n INTEGER UNIQUE)"));
  std::atomic<int64_t> seenOutside{-1};
  // Lives outside the batch because it must be joined after it: the thread waits for the
  // connection, and joining inside would block both sides.
  std::thread other;
  error batchErr = db_->Batch([&] {
    {
      auto [tx, err] = db_->Begin();
      ASSERT_FALSE(err);
      ASSERT_FALSE(tx.Exec(dl(), "INSERT INTO t VALUES (1)"));
      ASSERT_FALSE(tx.Exec(dl(), "INSERT INTO t VALUES (2)"));
      EXPECT_FALSE(tx.Commit());
    }
    {
      // Fails half-way: only its own first row is undone.
      auto [tx, err] = db_->Begin();
      ASSERT_FALSE(err);
      ASSERT_FALSE(tx.Exec(dl(), "INSERT INTO t VALUES (3)"));
      // Breaks the UNIQUE rule against the 1 kept by the first transaction. Leaving the scope
      // without a commit takes row 3 away but not rows 1 and 2, so 1, 2, 4 and 5 remain.
      EXPECT_TRUE(tx.Exec(dl(), "INSERT INTO t VALUES (1)"));
    }
    EXPECT_FALSE(db_->Exec(dl(), "INSERT INTO t VALUES (4)"));
    EXPECT_FALSE(db_->Batch([&] { EXPECT_FALSE(db_->Exec(dl(), "INSERT INTO t VALUES (5)")); }));  // joins
    // Another thread waits for the connection until the batch ends.
    other = std::thread([&] { seenOutside = count(*db_); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seenOutside, -1);
    // The batch's own thread goes straight through and sees its four rows before they are
    // committed, while the other thread is still waiting.
    EXPECT_EQ(count(*db_), 4);
  });
  other.join();
  EXPECT_FALSE(batchErr);
  EXPECT_EQ(seenOutside, 4) << "the other thread read before the batch committed";
  EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM t WHERE n = 3"), 0);
}

TEST_F(SqliteHandleTest, BatchOnAClosedDatabaseStillRunsItsWork) {
  ASSERT_FALSE(db_->Close());
  bool ran = false;
  // The work runs even though no batch could be started; each call inside fails by itself, and the
  // caller learns of it from the returned error.
  error err = db_->Batch([&] {
    ran = true;
    EXPECT_EQ(db_->Exec(dl(), "SELECT 1"), ErrClosed);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(err, ErrClosed);
}

TEST_F(SqliteHandleTest, SameStatementTextUsedTwiceAtOnceAndAcrossClose) {
  ASSERT_FALSE(db_->ExecScript(dl(), "CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2);"));
  const char* q = "SELECT n FROM t ORDER BY n";
  {
    auto [tx, err] = db_->Begin();
    ASSERT_FALSE(err);
    // With the outer query still on its first row, the inner one must not rewind it: inner moves
    // on to 2 while outer still reads 1 and then reaches 2 by its own step.
    auto outer = tx.Query(dl(), q);
    ASSERT_TRUE(outer.Next());
    auto inner = tx.Query(dl(), q);  // the kept statement is busy: a new one
    ASSERT_TRUE(inner.Next());
    ASSERT_TRUE(inner.Next());
    EXPECT_EQ(inner.Int64(0), 2);
    EXPECT_EQ(outer.Int64(0), 1);
    ASSERT_TRUE(outer.Next());
    EXPECT_EQ(outer.Int64(0), 2);
  }
  // A kept statement let go mid-way starts from the first row next time.
  {
    auto rows = db_->Query(dl(), q);
    ASSERT_TRUE(rows.Next());
  }
  {
    auto rows = db_->Query(dl(), q);
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(rows.Int64(0), 1);
  }
  // A statement still held at Close is finalised when it is let go.
  Stmt held;
  {
    auto [tx, err] = db_->Begin();
    ASSERT_FALSE(err);
    auto [st, perr] = tx.Prepare(dl(), q);
    ASSERT_FALSE(perr);
    // Moved out of the block, so the statement outlives both its transaction and, further down,
    // the handle's Close.
    held = std::move(st);
    ASSERT_FALSE(tx.Commit());
  }
  EXPECT_FALSE(db_->Close());
  held = Stmt();
}

TEST_F(SqliteHandleTest, LogIsCopiedBackInTheBackgroundAndStaysBounded) {
  ASSERT_FALSE(db_->ExecScript(dl(), kConnectionSettings));
  ASSERT_FALSE(db_->ExecScript(dl(), "CREATE TABLE t (n INTEGER, pad TEXT)"));
  const std::string pad(3000, 'x');  // about one page per row
  const fs::path wal = path_.string() + "-wal";
  // One and a half times the hard bound, so a log that is not copied back would grow clearly past
  // the limit tested below.
  const int rows = 3 * kInlineCheckpointFrames / 2;
  // The log is sampled every 500 rows. The limit counts 4096 bytes of page plus 24 bytes of frame
  // header for each frame, with kCheckpointFrames as slack above the hard bound.
  uintmax_t largest = 0;
  for (int i = 0; i < rows; ++i) {
    ASSERT_FALSE(db_->Exec(dl(), "INSERT INTO t VALUES (?, ?)", i, pad));
    if (i % 500 == 0) largest = std::max(largest, fs::file_size(wal));
  }
  // Without checkpoints the log would hold every row; the hard bound keeps
  // it near kInlineCheckpointFrames pages.
  EXPECT_LT(largest, uintmax_t{4096 + 24} * (kInlineCheckpointFrames + kCheckpointFrames));
  EXPECT_GT(fs::file_size(path_), uintmax_t{4096} * kCheckpointFrames) << "nothing reached the database file";
  EXPECT_FALSE(db_->Close());
  EXPECT_FALSE(fs::exists(wal)) << "closing copies the log back and removes it";
  auto reopened = NewClient(path_.string()).value;
  // Every row must be found through a new handle, which shows that copying the log back and
  // removing it lost nothing.
  EXPECT_EQ(count(*reopened), rows);
  reopened->Close();
}

}  // namespace
}  // namespace dorvane::impl::clients::sqlite3
