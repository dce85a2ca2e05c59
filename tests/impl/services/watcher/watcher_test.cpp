#include "impl/services/watcher/watcher.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <mutex>

#include "impl/filesystem/metadata/metadata.hpp"
#include "impl/services/indexer/indexer.hpp"
#include "impl/services/watcher/instrumenting.hpp"
#include "impl/storage/folder/sqlite_client.hpp"
#include "routines/indexer/indexer.hpp"
#include "support/stores.hpp"
#ifndef _WIN32
#include "support/unprivileged.hpp"
#endif
#include "util/timestamp.hpp"

namespace dorvane::impl::services::watcher {
namespace {

namespace fs = std::filesystem;
namespace fsfile = filesystem::file;
using dorvane::services::indexer::Indexer;
using dorvane::storage::folder::Folder;

const std::string kZero = "0001-01-01T00:00:00Z";
const std::string kNFe = "<NFe><infNFe/></NFe>";

// Notes the calls that reach the real indexer, in order.
class recordingIndexer final : public Indexer {
 public:
  explicit recordingIndexer(std::shared_ptr<Indexer> next) : next_(std::move(next)) {}
  error IndexFile(const std::string& path) override {
    note("file " + path);
    return next_->IndexFile(path);
  }
  error IndexFolder(const std::string& path) override {
    note("folder " + path);
    return next_->IndexFolder(path);
  }
  errors::Result<bool> WasChanged(const Folder& f) override { return next_->WasChanged(f); }
  error Flush() override {
    error err = next_->Flush();
    return flushFails ? errors::New("disk I/O error") : err;
  }
  std::atomic<bool> flushFails{false};
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void note(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }
  std::shared_ptr<Indexer> next_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class WatcherTest : public ::testing::Test, protected testing::StoresFixture {
 protected:
  WatcherTest()
      : recorder(std::make_shared<recordingIndexer>(indexer::NewService(files, folders, statistics, reports, 2, 50, util::Duration::zero()))),
        log(logging::NewCapturingLogger()),
        watcher(WrapLogger(NewService(recorder, folders, log.logger->Base()), log.logger->Base())) {}

  std::string lastIndexedOf(const std::string& path) {
    auto v = Column("SELECT lastIndexed FROM folder WHERE path = '" + path + "'");
    return v.empty() ? "" : v[0];
  }

  std::shared_ptr<recordingIndexer> recorder;
  logging::CapturingLogger log;
  std::shared_ptr<dorvane::services::watcher::Watcher> watcher;
};

TEST_F(WatcherTest, SeededFolderIsWalkedInLexicalOrderAndItsSubfoldersRecorded) {
  auto a = Put("a.xml", kNFe);
  Put("leia.txt", "x");
  auto b = Put("sub/b.XML", kNFe);
  auto c = Put("sub/deeper/c.zip", "zip");
  auto z = Put("z.xml", kNFe);
#ifndef _WIN32  // creating a symbolic link needs a privilege on Windows
  fs::create_symlink(docs + "/sub", docs + "/atalho");  // a link is not followed
#endif
  ASSERT_FALSE(folders->Write({kZero, docs}));

  auto before = util::Now();
  ASSERT_FALSE(watcher->Watch({kZero, docs}));
  EXPECT_EQ(recorder->Calls(), (std::vector<std::string>{
                                   "folder " + docs, "file " + a, "file " + docs + "/leia.txt", "folder " + docs + "/sub", "file " + b,
                                   "folder " + docs + "/sub/deeper", "file " + c, "file " + z}));
  EXPECT_EQ(FolderPaths(), (std::vector<std::string>{docs, docs + "/sub", docs + "/sub/deeper"}));
  EXPECT_EQ(Column("SELECT path FROM file ORDER BY path"), (std::vector<std::string>{a, b, c, z}));
  // The folder's own row holds the time taken before the walk, less the
  // margin, not the later one of the walk's own visit.
  auto own = util::ParseRFC3339(lastIndexedOf(docs)).value;
  auto sub = util::ParseRFC3339(lastIndexedOf(docs + "/sub")).value;
  EXPECT_TRUE(own.Before(before));
  EXPECT_FALSE(own.Before(before.Add(-dorvane::services::indexer::kIndexedMargin)));
  EXPECT_TRUE(own.Before(sub));
  EXPECT_TRUE(log.hook->Records().size() == 0);
}

// The files of a walk are recorded and marked before its folder is stamped;
// when they could not be, the folder keeps its old stamp and is walked again.
TEST_F(WatcherTest, TheFolderIsStampedOnlyOnceItsFilesAreRecorded) {
  auto batched = std::make_shared<recordingIndexer>(
      indexer::NewService(files, folders, statistics, reports, 2, 50, util::Duration::zero(), nullptr, 1000));
  auto w = NewService(batched, folders, log.logger->Base());
  auto a = Put("a.xml", kNFe);
  auto b = Put("sub/b.xml", kNFe);
  ASSERT_FALSE(folders->Write({kZero, docs}));
  ASSERT_FALSE(w->Watch({kZero, docs}));
  EXPECT_EQ(Column("SELECT path FROM file ORDER BY path"), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(fs::exists(filesystem::metadata::CreatePath(b)));
  EXPECT_NE(lastIndexedOf(docs), kZero);

  batched->flushFails = true;
  ASSERT_FALSE(folders->Write({kZero, docs}));
  auto c = Put("c.xml", kNFe);
  auto err = w->Watch({kZero, docs});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find("watcher.Watch: disk I/O error"), std::string::npos) << err.Error();
  EXPECT_EQ(lastIndexedOf(docs), kZero);
}

// An ordinary user who may write in an upload folder plants links to files
// and folders that only the service can read: none is followed, so nothing
// of them is recorded, reported or sent.
#ifndef _WIN32  // links planted by another Unix user
TEST_F(WatcherTest, LinksPlantedInTheFolderAreNeverFollowed) {
  testing::TempDir rootOnly;
  const std::string secret = rootOnly.Write("config.json", "{\"Hash\":\"secret\"}");
  rootOnly.Write("outra.xml", kNFe);
  fs::permissions(tmp.Path(), fs::perms(0755));
  fs::permissions(docs, fs::perms(0777));
  ASSERT_TRUE(testing::PlantLinkAsNobody(secret, docs + "/steal.zip"));
  ASSERT_TRUE(testing::PlantLinkAsNobody(rootOnly.Path(), docs + "/pasta"));
  auto a = Put("a.xml", kNFe);
  ASSERT_FALSE(folders->Write({kZero, docs}));
  ASSERT_FALSE(watcher->Watch({kZero, docs}));
  EXPECT_EQ(recorder->Calls(), (std::vector<std::string>{"folder " + docs, "file " + a}));
  EXPECT_EQ(Column("SELECT path FROM file"), std::vector<std::string>{a});
  EXPECT_EQ(FolderPaths(), std::vector<std::string>{docs});
  EXPECT_TRUE(Reports().empty());
}
#endif

// A file still being written is left alone, and neither its folder nor the
// watched folder is stamped: the writer finishing changes no folder's time,
// yet the next pass must look again.
TEST_F(WatcherTest, AFileStillBeingWrittenLeavesItsFoldersToBeWalkedAgain) {
  auto waiting = WrapLogger(NewService(indexer::NewService(files, folders, statistics, reports, 2, 50, std::chrono::seconds(60)),
                                       folders, log.logger->Base()),
                            log.logger->Base());
  auto top = Put("a.xml", kNFe);
  auto deep = Put("sub/b.xml", kNFe);
  ASSERT_FALSE(folders->Write({kZero, docs}));
  ASSERT_FALSE(waiting->Watch({kZero, docs}));
  EXPECT_EQ(lastIndexedOf(docs), kZero);
  EXPECT_EQ(lastIndexedOf(docs + "/sub"), kZero);
  EXPECT_TRUE(FileRows().empty());
  EXPECT_FALSE(fs::exists(filesystem::metadata::CreatePath(top)));
  // Once the writer has finished, the next pass handles both.
  ASSERT_FALSE(watcher->Watch({kZero, docs}));
  ASSERT_FALSE(watcher->Watch({kZero, docs + "/sub"}));
  EXPECT_EQ(Column("SELECT path FROM file ORDER BY path"), (std::vector<std::string>{top, deep}));
  EXPECT_NE(lastIndexedOf(docs), kZero);
}

TEST_F(WatcherTest, UnchangedFolderIsStampedButNotWalked) {
  auto p = Put("nota.xml", kNFe);
  fs::last_write_time(docs, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto stamp = util::FormatRFC3339Nano(fsfile::Stat(docs).value.ModTime);
  ASSERT_FALSE(folders->Write({stamp, docs}));
  ASSERT_FALSE(watcher->Watch({stamp, docs}));
  EXPECT_TRUE(recorder->Calls().empty());
  EXPECT_FALSE(filesystem::metadata::Exists(p));
  EXPECT_TRUE(util::ParseRFC3339(stamp).value.Before(util::ParseRFC3339(lastIndexedOf(docs)).value));
}

TEST_F(WatcherTest, VanishedFolderIsRemovedAndTheWatchSucceeds) {
  const std::string gone = Doc("gone");
  ASSERT_FALSE(folders->Write({kZero, gone}));
  ASSERT_FALSE(folders->Write({kZero, docs}));
  EXPECT_FALSE(watcher->Watch({kZero, gone}));
  EXPECT_EQ(FolderPaths(), std::vector<std::string>{docs});
  auto recs = log.hook->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Message, "The folder no longer exists! Removing...");
  EXPECT_EQ(recs[0].Level, logging::Level::Info);
  EXPECT_EQ(recs[0].Field("folder")->String(), gone);
}

// Folder modes bind the superuser only without its file capabilities: the
// pass runs on this thread with them dropped.
#ifndef _WIN32  // a folder made unreadable by its mode bits, which Windows folders do not have
TEST_F(WatcherTest, UnreadableFolderEndsThePassWithTheOpChainAndKeepsItsRow) {
  ASSERT_FALSE(folders->Write({kZero, docs}));
  Settle();
  fs::permissions(docs, fs::perms::owner_exec);
  const std::string want = "indexerRoutine.start: watcher.Watch: watcher.watch: " +
                           fsfile::NewPathError("open", docs, EACCES).Error();
  auto ix = indexer::NewService(nullptr, folders, nullptr, nullptr, 2, 50, util::Duration::zero());
  auto w = NewService(ix, folders, logging::NewCapturingLogger().logger->Base());
  auto r = routines::indexer::NewRoutine(folders, w, nullptr, logging::NewCapturingLogger().logger->Base());
  error err;
  {
    testing::FilePermissionsBind unprivileged;
    ASSERT_TRUE(unprivileged.Active() || geteuid() != 0);
    err = r->start();
  }
  fs::permissions(docs, fs::perms::owner_all);
  EXPECT_EQ(err.Error(), want);
  EXPECT_EQ(lastIndexedOf(docs), kZero);
}
#endif

// A file system dates a folder's change by its own coarser clock: a file
// added right after a pass may leave its folder with a modification time no
// later than the moment that pass began. The next pass must still see it,
// for the watched folder and for a sub-folder met by the walk alike.
TEST_F(WatcherTest, FileAddedRightAfterAPassIsSeenByTheNext) {
  Put("sub/a.xml", kNFe);
  ASSERT_FALSE(folders->Write({kZero, docs}));
  const auto passBegan = fs::file_time_type::clock::now();
  ASSERT_FALSE(watcher->Watch({kZero, docs}));

  const std::string sub = docs + "/sub";
  auto b = Put("b.xml", kNFe);
  auto c = Put("sub/c.xml", kNFe);
  fs::last_write_time(docs, passBegan);
  fs::last_write_time(sub, passBegan);

  ASSERT_FALSE(watcher->Watch({lastIndexedOf(sub), sub}));
  EXPECT_EQ(Column("SELECT path FROM file WHERE path = '" + c + "'"), std::vector<std::string>{c});
  ASSERT_FALSE(watcher->Watch({lastIndexedOf(docs), docs}));
  EXPECT_EQ(Column("SELECT path FROM file WHERE path = '" + b + "'"), std::vector<std::string>{b});
}

// An unreadable sub-folder is passed over: the entries after it are still
// handled, the failure is reported, and the watched folder keeps its old
// stamp so that the next pass tries again.
#ifndef _WIN32  // a folder made unreadable by its mode bits, which Windows folders do not have
TEST_F(WatcherTest, UnreadableSubfolderIsPassedOverAndTriedAgain) {
  const std::string locked = Doc("u/a_locked");
  auto inside = Put("u/a_locked/dentro.xml", kNFe);
  auto b = Put("u/b.xml", kNFe);
  const std::string u = Doc("u");
  ASSERT_FALSE(folders->Write({kZero, u}));
  Settle();
  fs::permissions(locked, fs::perms::none);
  error err;
  {
    testing::FilePermissionsBind unprivileged;
    ASSERT_TRUE(unprivileged.Active() || geteuid() != 0);
    err = watcher->Watch({kZero, u});
  }
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(err.Error(), "watcher.Watch: watcher.watch: " + fsfile::NewPathError("open", locked, EACCES).Error());
  EXPECT_EQ(Column("SELECT path FROM file"), std::vector<std::string>{b});
  EXPECT_EQ(lastIndexedOf(u), kZero);
  auto recs = log.hook->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Message, "An error occurred while checking if folder was changed");

  ASSERT_FALSE(watcher->Watch({lastIndexedOf(u), u}));
  EXPECT_EQ(Column("SELECT path FROM file ORDER BY path"), (std::vector<std::string>{inside, b}));
  EXPECT_NE(lastIndexedOf(u), kZero);
}
#endif

#ifndef _WIN32  // creating a symbolic link needs a privilege on Windows
TEST_F(WatcherTest, WatchedFolderThatIsALinkIsFollowed) {
  auto real = Put("real/nota.xml", kNFe);
  Put("real/sub/outra.xml", kNFe);
  const std::string link = tmp.Join("atalho");
  fs::create_symlink(Doc("real"), link);
  ASSERT_FALSE(folders->Write({kZero, link}));
  ASSERT_FALSE(watcher->Watch({kZero, link}));
  EXPECT_EQ(Column("SELECT path FROM file ORDER BY path"),
            (std::vector<std::string>{link + "/nota.xml", link + "/sub/outra.xml"}));
  EXPECT_NE(lastIndexedOf(link), kZero);
}
#endif

TEST_F(WatcherTest, DecoratorLogsFailedWatch) {
  // A folder whose timestamp does not parse fails before anything is touched.
  auto err = watcher->Watch({"never", docs});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error().rfind("watcher.Watch: indexer.WasChanged: ", 0), 0u);
  auto recs = log.hook->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Message, "An error occurred while checking if folder was changed");
  EXPECT_EQ(recs[0].Level, logging::Level::Error);
  EXPECT_EQ(recs[0].Field("error")->Err(), err);
  EXPECT_EQ(recs[0].Field("folder")->String(), docs);
  EXPECT_NE(recs[0].Field("took"), nullptr);
}

}  // namespace
}  // namespace dorvane::impl::services::watcher
