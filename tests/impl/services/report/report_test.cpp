#include "impl/services/report/report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "storage/statistic/statistic.hpp"
#include "support/locked_file.hpp"
#include "support/reporting_fixture.hpp"
#ifndef _WIN32
#include "support/unprivileged.hpp"
#endif

namespace dorvane::impl::services::report {

namespace api = dorvane::services::report;
namespace {

using testing::Answer;
namespace http = clients::http;

const char* kPath = "/api/v1/client/report";

class ReportClientTest : public ::testing::Test, protected testing::ReportingFixture {
 protected:
  std::shared_ptr<api::Service> newClient(const std::string& url) {
    auto [c, err] = NewClient(configs, std::make_shared<http::Client>(std::chrono::seconds(5)), url, file);
    EXPECT_FALSE(err) << err.Error();
    return c;
  }
  std::string file = tmp.Join("report.csv");
};

TEST_F(ReportClientTest, StatusRequestReadsTriggerWithoutRegardToCase) {
  srv.On("GET", kPath, Answer{200, R"({"status":{"code":200,"message":"ok"},"DATA":{"TriggerReport":true},"x":1})"});
  auto [wanted, err] = newClient(srv.URL(kPath))->ShouldGenerate();
  ASSERT_FALSE(err) << err.Error();
  EXPECT_TRUE(wanted);
  auto req = srv.Requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.body, "");
}

TEST_F(ReportClientTest, StatusRequestFailures) {
  struct Case {
    Answer answer;
    std::string want;
  } cases[] = {
      {{500, "oops"}, "report.ShouldGenerate: report.parseResponse: report status request returned a HTTP status code error: 500"},
      {{200, "{nope"}, "report.ShouldGenerate: report.parseResponse: "},
      {{200, R"({"Data":{"triggerReport":"yes"}})"}, "report.ShouldGenerate: report.parseResponse: "},
  };
  for (const auto& c : cases) {
    srv.On("GET", kPath, c.answer);
    auto [wanted, err] = newClient(srv.URL(kPath))->ShouldGenerate();
    ASSERT_TRUE(err) << c.answer.body;
    EXPECT_FALSE(wanted);
    EXPECT_EQ(err.Error().rfind(c.want, 0), 0u) << err.Error();
    if (c.answer.status == 200) {
      EXPECT_NE(err.Error().find(": failed to unmarshal http response " + c.answer.body), std::string::npos)
          << err.Error();
    } else {
      EXPECT_EQ(err.Error(), c.want);
    }
  }
  auto closed = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + kPath;
  auto [w, nerr] = newClient(closed)->ShouldGenerate();
  EXPECT_TRUE(dorvane::storage::statistic::IsNetworkError(nerr)) << nerr.Error();
}

TEST_F(ReportClientTest, UploadStreamsTheFileAsOnePartAndDeletesItOnlyOn201) {
  Update([](auto& c) { c.Authentication.AuthToken = "tok-1"; });
  const std::string content = "Data de envio,Caminho do arquivo,Motivo\n05/03/2020,a.xml,r\n";
  tmp.Write("report.csv", content);
  auto client = newClient(srv.URL(kPath));

  srv.On("POST", kPath, Answer{200, "not quite"});
  auto err = client->UploadReport();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(),
            "report.UploadReport: upload report file request returned a HTTP status code error: 200 and content: not quite");
  EXPECT_TRUE(std::filesystem::exists(file));

  srv.On("POST", kPath, Answer{201, ""});
  ASSERT_FALSE(client->UploadReport());
  EXPECT_FALSE(std::filesystem::exists(file));

  auto reqs = srv.Requests("POST", kPath);
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Header("Authorization-Token"), "tok-1");
    EXPECT_EQ(r.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(r.parts[0].name, "file");
    EXPECT_EQ(r.parts[0].fileName.value_or(""), "report.csv");
    EXPECT_EQ(r.parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(r.parts[0].content, content);
  }

  // Nothing left to send: no request at all.
  ASSERT_FALSE(client->UploadReport());
  EXPECT_EQ(srv.Requests("POST", kPath).size(), 2u);
}

TEST_F(ReportClientTest, UnreadableReportFileFailsTheUploadAndStays) {
  srv.On("POST", kPath, Answer{201, ""});
  tmp.Write("report.csv", "Data de envio,Caminho do arquivo,Motivo\n");
  error err;
#ifdef _WIN32
  {
    // Held by another program that shares it with nobody.
    testing::LockedFile lock(file);
    ASSERT_TRUE(lock.Held());
    err = newClient(srv.URL(kPath))->UploadReport();
  }
#else
  ::chmod(file.c_str(), 0000);
  {
    testing::FilePermissionsBind unprivileged;
    if (!unprivileged.Active()) GTEST_SKIP() << "cannot drop file capabilities";
    err = newClient(srv.URL(kPath))->UploadReport();
  }
  ::chmod(file.c_str(), 0600);
#endif
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error().rfind("report.UploadReport: ", 0), 0u) << err.Error();
  EXPECT_TRUE(std::filesystem::exists(file));
  for (const auto& r : srv.Requests()) EXPECT_TRUE(r.parts.empty()) << "a request body completed";
}

#ifndef _WIN32  // creating a symbolic link needs a privilege on Windows
TEST_F(ReportClientTest, ALinkAtTheReportNameIsNeverSent) {
  srv.On("POST", kPath, Answer{201, ""});
  tmp.Write("db", "SQLite format 3 and the account's token");
  std::filesystem::create_symlink(tmp.Join("db"), file);
  auto err = newClient(srv.URL(kPath))->UploadReport();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "report.UploadReport: report file " + file + " is not a regular file");
  EXPECT_TRUE(srv.Requests().empty());
  EXPECT_TRUE(std::filesystem::exists(tmp.Join("db")));
}
#endif

TEST(ReportClientConstructionTest, RefusesEmptyAndMalformedBaseURLs) {
  auto http = std::make_shared<http::Client>(std::chrono::seconds(1));
  auto [c1, e1] = NewClient(nullptr, http, "", "report.csv");
  EXPECT_EQ(e1.Error(), "empty base URL");
  auto [c2, e2] = NewClient(nullptr, http, "ftp://x/y", "report.csv");
  EXPECT_TRUE(e2);
  EXPECT_FALSE(c2);
}

TEST(ReportFilenameTest, OnlyPlainFileNamesAreTaken) {
  struct Case {
    std::string in, want;
  } cases[] = {{"report.csv", "report.csv"}, {"erros.csv", "erros.csv"},   {"", "report.csv"},
               {"..", "report.csv"},         {"../x.csv", "report.csv"},   {"/etc/passwd", "report.csv"},
               {"C:x.csv", "report.csv"},    {"logs\\r.csv", "report.csv"}, {"sub/r.csv", "report.csv"},
               {"db", "report.csv"},         {"db-wal", "report.csv"},     {"config.json", "report.csv"},
               {"client.bin", "report.csv"}, {".csv", "report.csv"},       {"erros.CSV.txt", "report.csv"}};
  for (const auto& c : cases) EXPECT_EQ(dorvane::services::report::ReportFilename(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace dorvane::impl::services::report
