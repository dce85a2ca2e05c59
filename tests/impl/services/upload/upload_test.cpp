#include "impl/services/upload/upload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "impl/filesystem/temp_dir.hpp"
#include "storage/statistic/statistic.hpp"
#include "support/http_server.hpp"

namespace dorvane::impl::services::upload {
namespace {

using dorvane::storage::file::File;
using testing_support::Answer;
using testing_support::TestServer;
using namespace std::chrono_literals;

const std::string kPath = "/Services/daemon/process";

class UploadClientTest : public ::testing::Test {
 protected:
  void SetUp() override { clients::http::GlobalInit(); }
  std::shared_ptr<svc::Service> newClient(const std::string& url) {
    auto [c, err] = NewClient(std::make_shared<clients::http::Client>(5s), url);
    EXPECT_FALSE(err) << err.Error();
    return c;
  }
  error upload(const std::vector<File>& files) {
    return newClient(srv.URL(kPath + "?version=6"))->UploadMany(files, auth);
  }
  dorvane::storage::config::Auth auth{.Mac = "00:11:22:33:44:55", .Hash = "h4sh", .PairingToken = "p41r", .AuthToken = "never-sent"};
  testing::TempDir tmp;
  TestServer srv;
};

TEST_F(UploadClientTest, SendsTheFilesThatStillExistAsNumberedPartsThenTheCredentials) {
  std::string gone = tmp.Join("gone.xml");
  std::string b = tmp.Write("C:\\dados\\notas\\a.xml", "<NFe>a</NFe>");
  std::string c = tmp.Write("c \"q\".zip", std::string("PK\0\x03\x04zip", 9));
  srv.On("POST", kPath, Answer{.body = R"({"success":true,"code":200})"});

  ASSERT_FALSE(upload({{"t", gone}, {"t", b}, {"t", c}}));

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.query, "version=6");
  EXPECT_EQ(r.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_FALSE(r.HasHeader("Content-Length")) << "the body is streamed, its length not known in advance";
  EXPECT_FALSE(r.HasHeader("Authorization-Token"));
  ASSERT_EQ(r.parts.size(), 5u);
  EXPECT_EQ(r.parts[0].name, "file-0");
  EXPECT_EQ(r.parts[0].fileName.value_or(""), "a.xml");
  EXPECT_EQ(r.parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(r.parts[0].content, "<NFe>a</NFe>");
  EXPECT_EQ(r.parts[1].name, "file-1");
  EXPECT_EQ(r.parts[1].fileName.value_or(""), "c \"q\".zip");
  EXPECT_EQ(r.parts[1].content, std::string("PK\0\x03\x04zip", 9));
  std::map<std::string, std::string> fields;
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_FALSE(r.parts[i].fileName);
    EXPECT_EQ(r.parts[i].headers.size(), 1u) << "only Content-Disposition";
    fields[r.parts[i].name] = r.parts[i].content;
  }
  EXPECT_EQ(fields, (std::map<std::string, std::string>{{"mac", auth.Mac}, {"hash", auth.Hash}, {"pairing_token", auth.PairingToken}}));
}

TEST_F(UploadClientTest, NoRequestWhenEveryFileIsGone) {
  EXPECT_FALSE(upload({{"t", tmp.Join("x.xml")}, {"t", tmp.Join("y.xml")}}));
  EXPECT_TRUE(srv.Requests().empty());
}

TEST_F(UploadClientTest, AnswerRules) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string textEnd;  // of the error text
    std::string code;     // error record's code
  } cases[] = {
      {200, R"({"Success":true,"Code":200,"Message":"ok","Files":[{"Name":"a.xml","Error":""}]})", true, "", ""},
      {200, R"({"SUCCESS":true})", true, "", ""},
      {200, R"({"success":false,"code":500,"message":""})", false, "upload.UploadMany: ", "500"},
      {200, R"({"success":false,"code":7,"message":"lote recusado"})", false, "lote recusado", "7"},
      {201, R"({"success":true})", false, "upload files request returned a HTTP status code error: 201", ""},
      {403, R"({"success":true})", false, "upload files request returned a HTTP status code error: 403", ""},
      {200, "not json", false, "failed to unmarshal http response not json", ""},
      {200, R"({"success":"yes"})", false, R"(failed to unmarshal http response {"success":"yes"})", ""},
  };
  std::string f = tmp.Write("a.xml", "<NFe/>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    srv.On("POST", kPath, Answer{.status = c.status, .body = c.body});
    error err = upload({{"t", f}});
    ASSERT_EQ(!err, c.ok) << err.Error();
    if (c.ok) continue;
    std::string text = err.Error();
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), c.textEnd.size())), c.textEnd) << text;
    EXPECT_EQ(text.rfind("upload.UploadMany: ", 0), 0u) << text;
    EXPECT_EQ(err.Record()->Code.text, c.code);
    EXPECT_FALSE(dorvane::storage::statistic::IsNetworkError(err));
  }
}

TEST_F(UploadClientTest, Code403IsNoUploadPermissionWhateverSuccessSays) {
  srv.On("POST", kPath, Answer{.body = R"({"success":true,"code":403})"});
  error err = upload({{"t", tmp.Write("a.xml", "x")}});
  EXPECT_EQ(errors::GetRootError(err), svc::ErrNoUploadPermission) << err.Error();
}

// A file that exists but cannot be read whole must fail the request rather
// than let the server accept an empty part.
TEST_F(UploadClientTest, AFileThatCannotBeReadFailsTheUpload) {
  std::string ok = tmp.Write("a.xml", "<NFe/>");
  std::string fifo = tmp.Join("b.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  srv.On("POST", kPath, Answer{.body = R"({"success":true})"});
  error err = upload({{"t", ok}, {"t", fifo}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find(fifo), std::string::npos) << err.Error();
  EXPECT_FALSE(dorvane::storage::statistic::IsNetworkError(err));
}

TEST_F(UploadClientTest, TransportFailureIsANetworkError) {
  auto c = newClient("http://127.0.0.1:" + std::to_string(testing_support::ClosedPort()) + kPath);
  error err = c->UploadMany({{"t", tmp.Write("a.xml", "x")}}, auth);
  EXPECT_TRUE(dorvane::storage::statistic::IsNetworkError(err)) << err.Error();
  EXPECT_EQ(err.Error().rfind("upload.UploadMany: ", 0), 0u);
}

TEST_F(UploadClientTest, NewClientRefusesEmptyOrInvalidEndpoint) {
  auto http = std::make_shared<clients::http::Client>(5s);
  EXPECT_EQ(NewClient(http, "").err.Error(), "empty base URL");
  EXPECT_TRUE(NewClient(http, "upload.example/x").err);
  EXPECT_TRUE(NewClient(http, "ftp://upload.example/x").err);
}

}  // namespace
}  // namespace dorvane::impl::services::upload
