#include "routines/indexer/indexer.hpp"

#include <atomic>
#include <condition_variable>
#include <fstream>

#include "impl/services/indexer/indexer.hpp"
#include "impl/services/watcher/watcher.hpp"
#include "support/stores.hpp"

namespace dorvane::routines::indexer {
namespace {

const std::string kZero = "0001-01-01T00:00:00Z";

class IndexerRoutineTest : public ::testing::Test, protected testing::StoresFixture {
 protected:
  std::shared_ptr<routine> newRoutine(std::shared_ptr<services::watcher::Watcher> w) {
    return NewRoutine(folders, std::move(w), nullptr, log.logger->Base());
  }
  std::shared_ptr<services::watcher::Watcher> realWatcher() {
    auto ix = impl::services::indexer::NewService(files, folders, statistics, reports, 2, 50, util::Duration::zero());
    return impl::services::watcher::NewService(ix, folders, log.logger->Base());
  }
  std::string lastIndexedOf(const std::string& path) {
    auto v = Column("SELECT lastIndexed FROM folder WHERE path = '" + path + "'");
    return v.empty() ? "" : v[0];
  }
  logging::CapturingLogger log = logging::NewCapturingLogger();
};

TEST_F(IndexerRoutineTest, EmptyFolderStoreWarnsAndSucceeds) {
  EXPECT_FALSE(newRoutine(realWatcher())->start());
  auto recs = log.hook->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Message, "There are no folders to watch");
  EXPECT_EQ(recs[0].Level, logging::Level::Warning);
}

TEST_F(IndexerRoutineTest, PassWatchesEveryFolderAndDropsVanishedOnes) {
  for (std::string name : {"a", "b", "c"}) {
    Put(name + "/nota.xml", "<NFe/>");
    ASSERT_FALSE(folders->Write({kZero, Doc(name)}));
  }
  ASSERT_FALSE(folders->Write({kZero, Doc("gone")}));
  EXPECT_FALSE(newRoutine(realWatcher())->start());
  EXPECT_EQ(FolderPaths(), (std::vector<std::string>{Doc("a"), Doc("b"), Doc("c")}));
  EXPECT_EQ(Column("SELECT path FROM file ORDER BY path"),
            (std::vector<std::string>{Doc("a/nota.xml"), Doc("b/nota.xml"), Doc("c/nota.xml")}));
}

// A file rewritten in place leaves its folder's time alone: only the rescan,
// at the first pass and then once per interval, walks the folder again.
TEST_F(IndexerRoutineTest, ARescanFindsAFileRewrittenInPlace) {
  auto p = Put("a/nota.xml", "<NFe/>");
  ASSERT_FALSE(folders->Write({kZero, Doc("a")}));
  auto r = newRoutine(realWatcher());
  ASSERT_FALSE(r->start());
  ASSERT_FALSE(db->Exec(impl::clients::sqlite3::kNoDeadline, "DELETE FROM file"));
  {
    std::ofstream(p, std::ios::binary | std::ios::in) << "<CTe/>";  // same size, same folder time
  }
  // Stamped after the folder's time: an ordinary pass does not walk it.
  const std::string later = util::FormatRFC3339Nano(util::Now().Add(std::chrono::hours(1)));
  ASSERT_FALSE(folders->Write({later, Doc("a")}));
  ASSERT_FALSE(r->start());
  EXPECT_TRUE(FileRows().empty());

  r->rescanIfDue(std::chrono::hours(1));  // the first is due at once
  ASSERT_FALSE(r->start());
  EXPECT_EQ(Column("SELECT path FROM file"), std::vector<std::string>{p});

  ASSERT_FALSE(db->Exec(impl::clients::sqlite3::kNoDeadline, "DELETE FROM file"));
  {
    std::ofstream(p, std::ios::binary | std::ios::in) << "<NFe/>";
  }
  r->rescanIfDue(std::chrono::hours(1));  // not due again within the hour
  EXPECT_NE(lastIndexedOf(Doc("a")), kZero);
  r->rescanIfDue(util::Duration::zero());  // switched off
  EXPECT_NE(lastIndexedOf(Doc("a")), kZero);
  r->rescanIfDue(std::chrono::nanoseconds(1));
  EXPECT_EQ(lastIndexedOf(Doc("a")), kZero);
}

// Fails for every folder, after all of them have started, so that several
// failures arrive at once.
class failingWatcher final : public services::watcher::Watcher {
 public:
  explicit failingWatcher(size_t n) : n_(n) {}
  error Watch(const storage::folder::Folder& f) override {
    std::unique_lock lock(mu_);
    ++started_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return started_ == n_; });
    lock.unlock();
    auto err = errors::E(errors::Op("watcher.Watch"), errors::New("failed " + f.Path));
    ++done;
    return err;
  }
  std::atomic<size_t> done{0};

 private:
  size_t n_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t started_ = 0;
};

TEST_F(IndexerRoutineTest, FirstFailureEndsThePassAndNoFolderThreadIsLeftWaiting) {
  for (int i = 0; i < 60; ++i) ASSERT_FALSE(folders->Write({kZero, Doc("f" + std::to_string(100 + i))}));
  auto w = std::make_shared<failingWatcher>(50);  // a pass takes 50 folders
  auto err = newRoutine(w)->start();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error().rfind("indexerRoutine.start: watcher.Watch: failed " + Doc("f1"), 0), 0u) << err.Error();
  // Every thread hands its failure over or drops it, and ends.
  for (int i = 0; w->done < 50; ++i) {
    ASSERT_LT(i, 20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace
}  // namespace dorvane::routines::indexer
