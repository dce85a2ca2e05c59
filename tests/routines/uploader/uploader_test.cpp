#include "routines/uploader/uploader.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "impl/filesystem/checksum/checksum.hpp"
#include "impl/filesystem/file/file.hpp"
#include "impl/filesystem/metadata/metadata.hpp"
#include "impl/services/upload/statistics_middleware.hpp"
#include "impl/services/upload/upload.hpp"
#include "support/http_server.hpp"
#include "support/locked_file.hpp"
#include "support/stores.hpp"

namespace dorvane::routines::uploader {
namespace {

using storage::file::File;
using testing::Answer;
using testing::TestServer;
namespace statistic = storage::statistic;
using namespace std::chrono_literals;

const std::string kPath = "/Services/daemon/process";

// The uploader as the service wires it: the routine over the statistics
// decorator over the real client, real stores, a loopback server.
class UploaderRoutineTest : public ::testing::Test, protected testing::StoresFixture {
 protected:
  void SetUp() override {
    impl::clients::http::GlobalInit();
    cfg = storage::config::NewConfig();
    cfg.Authenticated = true;
    cfg.Authentication.Mac = "aa:bb";
    ASSERT_FALSE(config.store->Write(cfg));
  }
  std::shared_ptr<routine> newRoutine(const std::string& url, routines::loop::LoopOptions loop = {}) {
    auto [client, err] = impl::services::upload::NewClient(std::make_shared<impl::clients::http::Client>(5s), url);
    EXPECT_FALSE(err);
    auto svc = impl::services::upload::NewStatisticsMiddleware(client, statistics, reports, files);
    return NewRoutine(svc, files, config.store, log.logger->Base(), std::move(loop), folders);
  }
  std::shared_ptr<routine> newRoutine() { return newRoutine(srv.URL(kPath)); }
  // Records n files, of which the ones at the positions in `gone` are not on disk.
  std::vector<std::string> record(int n, std::set<int> gone = {}) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
      std::string name = "nota" + std::to_string(i) + ".xml";
      std::string p = gone.count(i) ? Doc(name) : Put(name, "<NFe>" + std::to_string(i) + "</NFe>");
      EXPECT_FALSE(files->Write({recordedTime(p), p}));
      paths.push_back(p);
    }
    Settle();
    return paths;
  }
  // The row's time as the indexer records it: the file's modification time.
  static std::string recordedTime(const std::string& p) {
    auto [info, err] = impl::filesystem::file::Stat(p);
    return err ? std::string("2024-01-02T03:04:05Z") : util::FormatRFC3339Nano(info.ModTime);
  }
  const logging::Record* find(const std::string& msg) {
    recs = log.hook->Records();
    for (const auto& r : recs)
      if (r.Message == msg) return &r;
    return nullptr;
  }

  testing::ConfigStoreFixture config{db, tmp.Path()};
  storage::config::Config cfg;
  logging::CapturingLogger log = logging::NewCapturingLogger();
  std::vector<logging::Record> recs;
  TestServer srv;
};

TEST_F(UploaderRoutineTest, EmptyFileStoreSendsNothingAndFinishesTheUploadStatus) {
  ASSERT_FALSE(statistics->SetUploadProcessingStatus(statistic::STATUS_PROCESSING));
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_TRUE(find("There are no documents to upload"));
  EXPECT_TRUE(srv.Requests().empty());
  EXPECT_EQ(Stats().UploadProcessingStatus, statistic::STATUS_FINISHED);
}

TEST_F(UploaderRoutineTest, BatchWithVanishedFilesIsSentCountedReportedAndRemoved) {
  srv.On("POST", kPath, Answer{.body = R"({"Success":true})"});
  auto paths = record(10, {3, 7});
  EXPECT_FALSE(newRoutine()->start(cfg));

  ASSERT_EQ(srv.Requests().size(), 1u);
  auto parts = srv.Requests()[0].parts;
  ASSERT_EQ(parts.size(), 8u + 3u);
  EXPECT_EQ(parts[7].name, "file-7");
  auto s = Stats();
  EXPECT_EQ(s.TotalSent, 8);
  EXPECT_TRUE(s.LastDocumentUploadedAt);
  EXPECT_EQ(s.UploadProcessingStatus, statistic::STATUS_PROCESSING);
  EXPECT_TRUE(FileRows().empty());
  const std::string reason = storage::report::ReasonFileGone;
  EXPECT_EQ(Reports(), (std::vector<std::string>{paths[3] + "|" + reason, paths[7] + "|" + reason}));
  auto* sent = find("Files were sent");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->Field("total")->Uint(), 10u);
  EXPECT_EQ(sent->Field("files")->Json().size(), 10u);
}

TEST_F(UploaderRoutineTest, BatchWhoseFilesAreAllGoneSucceedsWithoutARequest) {
  record(2, {0, 1});
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_TRUE(srv.Requests().empty());
  EXPECT_EQ(Stats().TotalSent, 0);
  EXPECT_TRUE(Stats().LastDocumentUploadedAt);
  EXPECT_EQ(Reports().size(), 2u);
  EXPECT_TRUE(FileRows().empty());
}

TEST_F(UploaderRoutineTest, AnswerCode403MarksTheClientUnauthenticatedAndKeepsTheFiles) {
  srv.On("POST", kPath, Answer{.body = R"({"success":false,"code":403,"message":"no"})"});
  record(2);
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_FALSE(config.Stored().Authenticated);
  EXPECT_EQ(config.Stored().Authentication.Mac, "aa:bb");
  auto* w = find("[uploader] Setting client as unauthenticated");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Level, logging::Level::Warning);
  EXPECT_EQ(FileRows().size(), 2u);
}

TEST_F(UploaderRoutineTest, FailedUploadsKeepTheFilesAndSetTheUploadStatus) {
  record(2);
  // An HTTP 403 is an ordinary failure, not a refusal of the account.
  srv.On("POST", kPath, Answer{.status = 403, .body = ""});
  error err = newRoutine()->start(cfg);
  EXPECT_EQ(err.Error().rfind("uploaderRoutine.start: uploaderRoutine.sendFiles: upload.UploadMany: ", 0), 0u)
      << err.Error();
  EXPECT_TRUE(config.Stored().Authenticated);
  EXPECT_EQ(Stats().UploadProcessingStatus, statistic::STATUS_ERROR_UNKNOWN);

  auto closed = newRoutine("http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + kPath);
  EXPECT_TRUE(closed->start(cfg));
  EXPECT_EQ(Stats().UploadProcessingStatus, statistic::STATUS_ERROR_CONNECTION);
  // The next attempt leaves a connection error in place.
  srv.On("POST", kPath, Answer{.status = 500, .body = ""});
  EXPECT_TRUE(closed->start(cfg));
  EXPECT_EQ(Stats().UploadProcessingStatus, statistic::STATUS_ERROR_CONNECTION);
  EXPECT_EQ(FileRows().size(), 2u);
  EXPECT_EQ(Stats().TotalSent, 0);
}

// A recorded file that cannot be read is not dropped from the store as if
// it had been sent, and it never holds back the files that can be sent:
// the batch is filled from the others.
TEST_F(UploaderRoutineTest, UnreadableFilesStayRecordedAndNeverHoldBackTheOthers) {
  srv.On("POST", kPath, Answer{.body = R"({"Success":true})"});
  cfg.Upload.MaxFilesToUpload = 2;
  std::vector<std::string> unreadable;
#ifdef _WIN32
  std::vector<std::unique_ptr<testing::LockedFile>> locks;
#endif
  for (const char* name : {"a-locked.xml", "b-locked.xml", "c-locked.xml"}) {
#ifdef _WIN32
    // Held by another program that shares it with nobody.
    unreadable.push_back(Put(name, "<NFe/>"));
    locks.push_back(std::make_unique<testing::LockedFile>(unreadable.back()));
    ASSERT_TRUE(locks.back()->Held());
#else
    unreadable.push_back(Doc(name));
    ASSERT_EQ(::mkfifo(unreadable.back().c_str(), 0644), 0);
#endif
    ASSERT_FALSE(files->Write({"2024-01-02T03:04:05Z", unreadable.back()}));
  }
  auto paths = record(1);
  auto r = newRoutine();
  for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(r->start(cfg)) << pass;
  ASSERT_EQ(srv.Requests().size(), 1u);
  EXPECT_EQ(srv.Requests()[0].parts.at(0).content, "<NFe>0</NFe>");
  EXPECT_EQ(FileRows().size(), 3u) << "the unreadable rows stay";
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(Stats().TotalSent, 1);
  EXPECT_TRUE(find("The file could not be read for upload; it is tried again later"));
}

// A new version recorded while the batch was in flight is not removed with
// the version that was sent.
TEST_F(UploaderRoutineTest, ANewVersionRecordedDuringTheUploadStays) {
  auto paths = record(1);
  const File newer{"2031-05-06T07:08:09Z", paths[0]};
  srv.On("POST", kPath, [&](const testing::RecordedRequest&) {
    EXPECT_FALSE(files->Write(newer));
    return Answer{.body = R"({"Success":true})"};
  });
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_EQ(FileRows(), std::vector<std::string>{paths[0] + "|" + newer.LastIndexed});
}

// What went into the request counts as sent, even when the file is gone by
// the time the server answers.
TEST_F(UploaderRoutineTest, SentIsWhatTheBodyCarried) {
  auto paths = record(1);
  srv.On("POST", kPath, [&](const testing::RecordedRequest&) {
    std::filesystem::remove(paths[0]);
    return Answer{.body = R"({"Success":true})"};
  });
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_EQ(Stats().TotalSent, 1);
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(FileRows().empty());
}

// A file rewritten after it was recorded is left out, and its folder is
// marked so that the next indexer pass records the new version.
TEST_F(UploaderRoutineTest, AFileChangedSinceItWasRecordedIsIndexedAgain) {
  srv.On("POST", kPath, Answer{.body = R"({"Success":true})"});
  auto paths = record(1);
  // Recorded with another time and size, and marked as handled: as if only
  // touched since, with the same content.
  ASSERT_FALSE(files->Write({"2020-01-01T00:00:00Z", paths[0], 5}));
  ASSERT_FALSE(impl::filesystem::metadata::New(paths[0], impl::filesystem::checksum::Generate(paths[0]).value));
  EXPECT_FALSE(newRoutine()->start(cfg));
  EXPECT_TRUE(srv.Requests().empty());
  EXPECT_EQ(FileRows().size(), 1u);
  EXPECT_FALSE(impl::filesystem::file::Exists(impl::filesystem::metadata::CreatePath(paths[0])));
  EXPECT_EQ(Column("SELECT path || '|' || lastIndexed FROM folder"),
            std::vector<std::string>{docs + "|0001-01-01T00:00:00Z"});
}

// After an upload that ran out of time the server may still be working on
// the batch: the next attempt waits longer, and longer again, until one
// goes through.
TEST_F(UploaderRoutineTest, TimeOutsBackOffUntilASuccess) {
  record(1);
  std::atomic<bool> slow{true};
  srv.On("POST", kPath, [&](const testing::RecordedRequest&) {
    return Answer{.body = R"({"Success":true})", .delay = slow ? 600ms : 0ms};
  });
  auto [client, err] =
      impl::services::upload::NewClient(std::make_shared<impl::clients::http::Client>(300ms), srv.URL(kPath));
  ASSERT_FALSE(err);
  auto r = NewRoutine(impl::services::upload::NewStatisticsMiddleware(client, statistics, reports, files), files,
                      config.store, log.logger->Base(), routines::loop::LoopOptions{}, folders);
  // One exchange at a time: each late answer is over before the next try.
  auto timedOut = [&] {
    error e = r->start(cfg);
    std::this_thread::sleep_for(400ms);
    return storage::statistic::IsTimeout(e);
  };
  const util::Duration interval = 10s;
  EXPECT_EQ(r->nextWait(interval), interval);
  EXPECT_TRUE(timedOut());
  EXPECT_EQ(r->nextWait(interval), 20s);
  EXPECT_TRUE(timedOut());
  EXPECT_EQ(r->nextWait(interval), 40s);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(timedOut());
  EXPECT_EQ(r->nextWait(interval), kMaxTimeoutBackoff);
  slow = false;
  EXPECT_FALSE(r->start(cfg));
  EXPECT_EQ(r->nextWait(interval), interval);
}

TEST_F(UploaderRoutineTest, UnreadableStatisticStoreSendsNothing) {
  srv.On("POST", kPath, Answer{.body = R"({"Success":true})"});
  record(1);
  ASSERT_FALSE(db->ExecScript(impl::clients::sqlite3::kNoDeadline, "DROP TABLE statistic"));
  error err = newRoutine()->start(cfg);
  EXPECT_NE(err.Error().find("uploaderRoutine.sendFiles: An error has occurred when trying to get the statistic storage data: "),
            std::string::npos)
      << err.Error();
  EXPECT_TRUE(srv.Requests().empty());
  EXPECT_EQ(FileRows().size(), 1u);
}

TEST_F(UploaderRoutineTest, LoopStaysSilentWhileNotAuthenticated) {
  cfg.Authenticated = false;
  cfg.Upload.Interval = 1ms;
  ASSERT_FALSE(config.store->Write(cfg));
  record(1);
  std::stop_source stop;
  int sleeps = 0;
  routines::loop::LoopOptions loop{.sleep = [&](util::Duration) {
                                   if (++sleeps == 3) stop.request_stop();
                                 },
                                 .stop = stop.get_token()};
  newRoutine(srv.URL(kPath), loop)->Start();
  recs = log.hook->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Message, "Starting uploader routine...");
  EXPECT_TRUE(srv.Requests().empty());
}

}  // namespace
}  // namespace dorvane::routines::uploader
