#include "impl/services/indexer/indexer.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "impl/filesystem/checksum/checksum.hpp"
#include "impl/filesystem/metadata/metadata.hpp"
#include "impl/services/indexer/instrumenting.hpp"
#include "impl/storage/seen/sqlite_client.hpp"
#include "platform/file.hpp"
#include "support/locked_file.hpp"
#include "support/stores.hpp"
#include "util/timestamp.hpp"

// <windows.h>, which the locked-file helper brings, makes ReplaceFile a macro.
#ifdef ReplaceFile
#undef ReplaceFile
#endif

namespace dorvane::impl::services::indexer {
namespace {

namespace fs = std::filesystem;
namespace fsfile = filesystem::file;
namespace metadata = filesystem::metadata;
using namespace dorvane::storage::report;

const std::string kNFe = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe/></NFe>";

// An accepted document of exactly n bytes.
std::string nfeOfSize(size_t n) {
  const std::string open = "<NFe>", close = "</NFe>";
  return open + std::string(n - open.size() - close.size(), ' ') + close;
}

std::string modTimeText(const std::string& path) {
  return util::FormatRFC3339Nano(fsfile::Stat(path).value.ModTime);
}
std::string md5(const std::string& path) { return filesystem::checksum::Generate(path).value; }
std::string marker(const std::string& path) { return testing::ReadAll(metadata::CreatePath(path)); }
bool hasMarker(const std::string& path) { return fs::exists(fs::symlink_status(metadata::CreatePath(path))); }

class IndexerTest : public ::testing::Test, protected testing::StoresFixture {
 protected:
  std::shared_ptr<Indexer> indexer(int xmlMb = 2, int zipMb = 50) {
    return NewService(files, folders, statistics, reports, xmlMb, zipMb, util::Duration::zero());
  }
};

TEST(IndexerExtensionTest, LastElementFromItsLastPointLowerCased) {
  struct {
    std::string path, want;
  } cases[] = {
      {"/srv/notas/nota.XML", ".xml"}, {"C:\\Notas\\lote.Zip", ".zip"}, {"nota.xml.bak", ".bak"},
      {"nota", ""},                    {"C:\\v1.2\\nota", ""},         {"/srv/v1.2/nota", ""},
      {".nota.xml.metadata", ".metadata"},
  };
  for (const auto& c : cases) EXPECT_EQ(Extension(c.path), c.want) << c.path;
}

TEST_F(IndexerTest, OtherExtensionsAndMarkersAreIgnoredWithoutTrace) {
  auto ix = indexer();
  for (std::string name : {"nota.xml.bak", "nota", "leia.txt", ".nota.xml.metadata"}) {
    auto p = Put(name, kNFe);
    EXPECT_FALSE(ix->IndexFile(p)) << name;
    EXPECT_FALSE(hasMarker(p)) << name;
  }
  EXPECT_TRUE(FileRows().empty());
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(Stats().TotalFailed, 0);
}

TEST_F(IndexerTest, AcceptedDocumentsAreMarkedAndRecorded) {
  auto ix = indexer();
  auto xml = Put("nota.XML", kNFe);
  auto zip = Put("lote.zip", "not an archive at all");
  EXPECT_FALSE(ix->IndexFile(xml));
  EXPECT_FALSE(ix->IndexFile(zip));
  EXPECT_EQ(marker(xml), md5(xml));
  EXPECT_EQ(marker(zip), md5(zip));
  EXPECT_EQ(FileRows(), (std::vector<std::string>{zip + "|" + modTimeText(zip), xml + "|" + modTimeText(xml)}));
  auto s = Stats();
  EXPECT_EQ(s.TotalUnsent, 2);
  EXPECT_EQ(s.TotalFailed, 0);
}

TEST_F(IndexerTest, UnchangedFileIsSkippedAndChangedFileRecordedAgain) {
  auto ix = indexer();
  auto p = Put("nota.xml", kNFe);
  ASSERT_FALSE(ix->IndexFile(p));
  // As if the uploader had sent it.
  ASSERT_FALSE(files->Remove({{modTimeText(p), p}}));
  EXPECT_FALSE(ix->IndexFile(p));
  EXPECT_TRUE(FileRows().empty());
  EXPECT_EQ(Stats().TotalUnsent, 1);

  Put("nota.xml", kNFe + "<!-- corrigida -->");
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
  EXPECT_FALSE(ix->IndexFile(p));
  EXPECT_EQ(marker(p), md5(p));
  EXPECT_EQ(FileRows(), std::vector<std::string>{p + "|" + modTimeText(p)});
  EXPECT_EQ(Stats().TotalUnsent, 2);
}

// With the seen-file store a file as it stood when last handled is not
// opened at all: a marker altered behind the indexer's back goes unnoticed
// until the file's size, times or identity change, or the marker goes.
TEST_F(IndexerTest, AFileAsItWasWhenHandledIsNotReadAgain) {
  auto seen = impl::storage::seen::NewSqlite3Storage(db);
  auto ix = NewService(files, folders, statistics, reports, 2, 50, util::Duration::zero(), seen);
  auto p = Put("nota.xml", kNFe);
  auto sendAll = [&] { ASSERT_FALSE(db->Exec(impl::clients::sqlite3::kNoDeadline, "DELETE FROM file")); };
  ASSERT_FALSE(ix->IndexFile(p));
  Settle();
  ASSERT_EQ(FileRows().size(), 1u);
  auto [state, ferr] = seen->Find(p);
  ASSERT_FALSE(ferr);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->Size, static_cast<int64_t>(kNFe.size()));
  sendAll();

  const std::string markerPath = metadata::CreatePath(p);
  struct {
    const char* name;
    std::function<void()> change;
    bool readAgain;
  } steps[] = {
      {"marker altered", [&] { ASSERT_FALSE(platform::ReplaceFile(markerPath, "outra coisa")); }, false},
      {"same bytes written again", [&] { Put("nota.xml", kNFe); }, true},
      {"nothing", [] {}, false},
      {"marker removed", [&] { ASSERT_FALSE(platform::RemoveFile(markerPath)); }, true},
  };
  for (const auto& step : steps) {
    step.change();
    ASSERT_FALSE(ix->IndexFile(p)) << step.name;
    Settle();
    EXPECT_EQ(FileRows().size(), step.readAgain ? 1u : 0u) << step.name;
    if (step.readAgain) {
      EXPECT_EQ(marker(p), md5(p)) << step.name;
    }
    sendAll();
  }
  // Without the store every file is read: the default.
  ASSERT_FALSE(platform::ReplaceFile(markerPath, "outra coisa"));
  ASSERT_FALSE(indexer()->IndexFile(p));
  EXPECT_EQ(FileRows().size(), 1u);
}

TEST_F(IndexerTest, RefusedDocumentsGetMarkerReportAndFailedCount) {
  auto ix = indexer(2, 1);
  const int64_t mb = 1048576;
  struct {
    std::string name;
    std::string content;
    int64_t sparseSize;  // instead of content when set
    std::string reason;  // empty: accepted
  } cases[] = {
      {"limite.xml", nfeOfSize(2 * mb), 0, ""},
      {"grande.xml", nfeOfSize(2 * mb + 1), 0, ReasonXMLTooBig},
      {"pagina.xml", "<html><body/></html>", 0, util::Sprintf(ReasonUnsupportedXML, "html")},
      {"vazio.xml", "", 0, util::Sprintf(ReasonUnsupportedXML, "")},
      // An oversized file with a refused tag counts as unsupported.
      {"grande-html.xml", "<html>" + std::string(3 * mb, ' ') + "</html>", 0, util::Sprintf(ReasonUnsupportedXML, "html")},
      {"limite.zip", "", mb, ""},
      {"grande.zip", "", mb + 1, ReasonZIPTooBig},
  };
  std::vector<std::string> wantReports, wantRows;
  int failed = 0;
  for (const auto& c : cases) {
    auto p = Put(c.name, c.content);
    if (c.sparseSize) fs::resize_file(p, static_cast<uintmax_t>(c.sparseSize));
    EXPECT_FALSE(ix->IndexFile(p)) << c.name;
    EXPECT_EQ(marker(p), md5(p)) << c.name;
    if (c.reason.empty()) {
      wantRows.push_back(p + "|" + modTimeText(p));
    } else {
      wantReports.push_back(p + "|" + c.reason);
      ++failed;
    }
  }
  std::sort(wantReports.begin(), wantReports.end());
  std::sort(wantRows.begin(), wantRows.end());
  Settle();
  EXPECT_EQ(Reports(), wantReports);
  EXPECT_EQ(FileRows(), wantRows);
  EXPECT_EQ(Stats().TotalFailed, failed);
}

TEST_F(IndexerTest, FileThatCannotBeOpenedIsReportedAndTriedAgainEachTime) {
#ifdef _WIN32
  // Held by another program that shares it with nobody.
  auto p = Put("sumiu.xml", kNFe);
  testing::LockedFile lock(p);
  ASSERT_TRUE(lock.Held());
#else
  // A link to nothing: the open fails as it does for a file that vanished or
  // is locked, whatever the user's rights.
  auto p = Doc("sumiu.xml");
  fs::create_symlink(Doc("nowhere.xml"), p);
#endif
  auto ix = indexer();
  EXPECT_FALSE(ix->IndexFile(p));
  EXPECT_FALSE(ix->IndexFile(p));
  EXPECT_FALSE(hasMarker(p));
  EXPECT_TRUE(FileRows().empty());
  // The second report row is refused by the store: one row per path.
  EXPECT_EQ(Reports(), std::vector<std::string>{p + "|" + ReasonNoReadPermission});
  EXPECT_EQ(Stats().TotalFailed, 2);
}

// What is not a regular file is a file that cannot be read: opening a FIFO
// would wait for a writer and reading a device may never end, and either
// would hold up the folder's walk and with it the whole pass. The document
// is also checked from the file that was opened, never by its name again.
#ifndef _WIN32  // FIFOs, and devices by a link (creating one needs a privilege on Windows)
TEST_F(IndexerTest, FileThatIsNotRegularIsReportedWithoutBlocking) {
  const std::string fifo = Doc("fila.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", Doc("zero.xml"));
  fs::create_symlink(fifo, Doc("atalho.xml"));
  auto ix = indexer();
  for (const std::string& p : {fifo, Doc("zero.xml"), Doc("atalho.xml")}) {
    auto done = std::make_shared<std::promise<error>>();
    auto result = done->get_future();
    std::thread([ix, p, done] { done->set_value(ix->IndexFile(p)); }).detach();
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let a blocked open of the FIFO go, so the suite can carry on.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      FAIL() << p << " held up the indexer";
    }
    EXPECT_FALSE(result.get()) << p;
    EXPECT_FALSE(hasMarker(p)) << p;
  }
  EXPECT_TRUE(FileRows().empty());
  EXPECT_EQ(Reports(), (std::vector<std::string>{Doc("atalho.xml") + "|" + ReasonNoReadPermission,
                                                 fifo + "|" + ReasonNoReadPermission,
                                                 Doc("zero.xml") + "|" + ReasonNoReadPermission}));
  EXPECT_EQ(Stats().TotalFailed, 3);
}
#endif

TEST_F(IndexerTest, AFileStillBeingWrittenIsLeftForALaterPass) {
  auto p = Put("nota.xml", kNFe);
  auto waiting = NewService(files, folders, statistics, reports, 2, 50, std::chrono::seconds(60));
  EXPECT_EQ(errors::GetRootError(waiting->IndexFile(p)), dorvane::services::indexer::ErrNotSettled);
  EXPECT_FALSE(hasMarker(p));
  EXPECT_TRUE(FileRows().empty());
  EXPECT_TRUE(Reports().empty());
  // Left alone long enough, it is handled.
  EXPECT_FALSE(indexer()->IndexFile(p));
  EXPECT_TRUE(hasMarker(p));
}

// Notes, at each row write, whether the file already had its marker.
class markerProbe final : public dorvane::storage::file::Storage {
 public:
  explicit markerProbe(std::shared_ptr<dorvane::storage::file::Storage> next) : next_(std::move(next)) {}
  errors::Result<std::vector<dorvane::storage::file::File>> FindNotSent(int limit) override {
    return next_->FindNotSent(limit);
  }
  error Remove(const std::vector<dorvane::storage::file::File>& f) override { return next_->Remove(f); }
  error Write(const dorvane::storage::file::File& f) override { return WriteMany({f}); }
  error WriteMany(const std::vector<dorvane::storage::file::File>& fs) override {
    for (const auto& f : fs) {
      markedBeforeRow.push_back(hasMarker(f.Path));
      rows.push_back(f);
    }
    ++commits;
    if (failing) return errors::New("disk I/O error");
    return next_->WriteMany(fs);
  }
  std::vector<bool> markedBeforeRow;
  std::vector<dorvane::storage::file::File> rows;
  int commits = 0;
  bool failing = false;

 private:
  std::shared_ptr<dorvane::storage::file::Storage> next_;
};

// The marker says "handled" only once the row is recorded: a crash between
// the two may make the file be handled again, never skipped. The row also
// keeps what identifies the file that was checked.
TEST_F(IndexerTest, TheMarkerFollowsTheRecordedRow) {
  auto probe = std::make_shared<markerProbe>(files);
  auto p = Put("nota.xml", kNFe);
  ASSERT_FALSE(NewService(probe, folders, statistics, reports, 2, 50, util::Duration::zero())->IndexFile(p));
  EXPECT_EQ(probe->markedBeforeRow, std::vector<bool>{false});
  EXPECT_TRUE(hasMarker(p));
  auto [f, oerr] = platform::OpenRead(p);
  ASSERT_FALSE(oerr) << oerr.Error();
  auto [st, serr] = f.Stat();
  ASSERT_FALSE(serr) << serr.Error();
  ASSERT_EQ(probe->rows.size(), 1u);
  EXPECT_EQ(probe->rows[0].Size, st.Size);
  EXPECT_EQ(probe->rows[0].Device, st.Device);
  EXPECT_EQ(probe->rows[0].Inode, st.Inode);
}

// A walk's accepted files share one commit, and are marked only after it: a
// file waits until the batch is full or the walk flushes, and a commit that
// fails leaves every file of it unmarked and is reported by the walk's flush.
TEST_F(IndexerTest, AcceptedFilesShareACommitAndAreMarkedAfterIt) {
  auto probe = std::make_shared<markerProbe>(files);
  auto ix = NewService(probe, folders, statistics, reports, 2, 50, util::Duration::zero(), nullptr, 3);
  auto a = Put("a.xml", kNFe), b = Put("b.xml", kNFe), c = Put("c.xml", kNFe), d = Put("d.xml", kNFe);
  ASSERT_FALSE(ix->IndexFile(a));
  ASSERT_FALSE(ix->IndexFile(b));
  EXPECT_EQ(probe->commits, 0);
  EXPECT_FALSE(hasMarker(a));
  EXPECT_TRUE(FileRows().empty());
  // Another walk meeting a waiting file leaves it to the walk that has it.
  std::thread([&] { EXPECT_FALSE(ix->IndexFile(a)); }).join();
  ASSERT_FALSE(ix->IndexFile(c));  // the third fills the batch
  EXPECT_EQ(probe->commits, 1);
  EXPECT_EQ(probe->markedBeforeRow, (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(hasMarker(a) && hasMarker(b) && hasMarker(c));
  EXPECT_EQ(FileRows().size(), 3u);
  EXPECT_FALSE(ix->Flush());  // nothing waits

  ASSERT_FALSE(ix->IndexFile(d));
  probe->failing = true;
  auto err = ix->Flush();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find("indexer.Flush: indexer.storeFile: disk I/O error"), std::string::npos) << err.Error();
  EXPECT_FALSE(hasMarker(d));
  // Not marked, so the next walk handles it again.
  probe->failing = false;
  ASSERT_FALSE(ix->IndexFile(d));
  EXPECT_FALSE(ix->Flush());
  EXPECT_TRUE(hasMarker(d));
  EXPECT_EQ(FileRows().size(), 4u);
}

// A commit that a full batch triggers and that fails is still reported by
// the walk's flush, so that the walk's folder is walked again.
TEST_F(IndexerTest, AFailedCommitOfTheWalkIsReportedByItsFlush) {
  auto probe = std::make_shared<markerProbe>(files);
  probe->failing = true;
  auto ix = NewService(probe, folders, statistics, reports, 2, 50, util::Duration::zero(), nullptr, 1);
  auto p = Put("nota.xml", kNFe);
  EXPECT_TRUE(ix->IndexFile(p));
  EXPECT_FALSE(hasMarker(p));
  probe->failing = false;
  EXPECT_TRUE(ix->Flush());
  EXPECT_FALSE(ix->Flush());
}

TEST_F(IndexerTest, FailedStoreWriteDropsTheMarker) {
  auto p = Put("nota.xml", kNFe);
  auto ix = indexer();
  db->Close();
  auto err = ix->IndexFile(p);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error().rfind("indexer.IndexFile: indexer.indexFile: indexer.storeFile: file.WriteMany: ", 0), 0u)
      << err.Error();
  EXPECT_FALSE(hasMarker(p));
}

TEST_F(IndexerTest, MarkerThatCannotBeCreatedIsNotTouched) {
  auto p = Put("nota.xml", kNFe);
  // Something else in the marker's place, as when another walk got there first.
  fs::create_directory(metadata::CreatePath(p));
  auto err = indexer()->IndexFile(p);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error().rfind("indexer.IndexFile: indexer.indexFile: metadata.New: ", 0), 0u) << err.Error();
  EXPECT_TRUE(fs::is_directory(metadata::CreatePath(p)));
  EXPECT_TRUE(FileRows().empty());
  EXPECT_TRUE(Reports().empty());
}

TEST_F(IndexerTest, WasChangedComparesModificationTimeWithLastIndexed) {
  auto ix = indexer();
  auto mod = fsfile::Stat(docs).value.ModTime;
  auto at = [&](const util::Time& t) { return util::FormatRFC3339Nano(t); };
  struct {
    std::string lastIndexed;
    bool want;
  } cases[] = {
      {"0001-01-01T00:00:00Z", true},
      {at(mod.Add(-std::chrono::nanoseconds(1))), true},
      {at(mod), false},
      {at(mod.UTC()), false},
      {at(mod.Add(std::chrono::seconds(1))), false},
  };
  for (const auto& c : cases) {
    auto [changed, err] = ix->WasChanged({c.lastIndexed, docs});
    EXPECT_FALSE(err) << c.lastIndexed;
    EXPECT_EQ(changed, c.want) << c.lastIndexed;
  }

  auto [gone, gerr] = ix->WasChanged({"0001-01-01T00:00:00Z", Doc("gone")});
  EXPECT_FALSE(gone);
  EXPECT_TRUE(fsfile::IsNotExist(gerr));
  EXPECT_EQ(gerr.Error().rfind("indexer.WasChanged: ", 0), 0u);

  auto [bad, berr] = ix->WasChanged({"yesterday", docs});
  EXPECT_FALSE(bad);
  EXPECT_EQ(berr.Error().rfind("indexer.WasChanged: ", 0), 0u);
  EXPECT_FALSE(fsfile::IsNotExist(berr));
}

TEST_F(IndexerTest, IndexFolderRecordsThePathAsIndexedNow) {
  auto before = util::Now();
  ASSERT_FALSE(indexer()->IndexFolder(docs));
  auto [all, err] = folders->FindAll();
  ASSERT_FALSE(err);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Path, docs);
  // Less the margin that covers the file system's coarser clock.
  auto stamp = util::ParseRFC3339(all[0].LastIndexed).value;
  EXPECT_TRUE(stamp.Before(before));
  EXPECT_FALSE(stamp.Before(before.Add(-dorvane::services::indexer::kIndexedMargin - std::chrono::seconds(1))));
}

TEST_F(IndexerTest, DecoratorLogsFailuresAndFolderAnswers) {
  auto log = logging::NewCapturingLogger();
  auto ix = WrapLogger(indexer(), log.logger->Base());
  auto accepted = Put("nota.xml", kNFe);
  EXPECT_FALSE(ix->IndexFile(accepted));
  EXPECT_FALSE(ix->WasChanged({"0001-01-01T00:00:00Z", docs}).err);
  EXPECT_TRUE(ix->WasChanged({"0001-01-01T00:00:00Z", Doc("gone")}).err);
  db->Close();
  auto changed = Put("outra.xml", kNFe);
  EXPECT_TRUE(ix->IndexFile(changed));
  EXPECT_TRUE(ix->IndexFolder(docs));

  auto recs = log.hook->Records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].Message, "Folder was changed");
  EXPECT_EQ(recs[0].Level, logging::Level::Info);
  EXPECT_EQ(recs[0].Field("folder")->String(), docs);
  EXPECT_EQ(recs[0].Field("took")->kind(), logging::Value::Kind::Float);
  EXPECT_EQ(recs[1].Message, "No folder changes");
  EXPECT_EQ(recs[1].Level, logging::Level::Debug);
  EXPECT_EQ(recs[1].Field("error"), nullptr);
  EXPECT_EQ(recs[2].Message, "An error occurred while indexing the file");
  EXPECT_EQ(recs[2].Level, logging::Level::Error);
  EXPECT_EQ(recs[2].Field("file")->String(), changed);
  EXPECT_TRUE(recs[2].Field("error")->IsError());
  EXPECT_NE(recs[2].Field("took"), nullptr);
  EXPECT_EQ(recs[3].Message, "An error occurred while indexing the folder");
  EXPECT_EQ(recs[3].Field("folder")->String(), docs);
  EXPECT_EQ(recs[3].Field("took"), nullptr);
}

}  // namespace
}  // namespace dorvane::impl::services::indexer
