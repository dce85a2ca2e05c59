#include "impl/services/upload/upload.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "platform/file.hpp"
#include "storage/statistic/statistic.hpp"
#include "support/http_server.hpp"
#include "support/locked_file.hpp"
#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/unprivileged.hpp"
#endif

namespace dorvane::impl::services::upload {

namespace api = dorvane::services::upload;
namespace {

using dorvane::storage::file::File;
using testing::Answer;
using testing::TestServer;
using namespace std::chrono_literals;

const std::string kPath = "/Services/daemon/process";

class UploadClientTest : public ::testing::Test {
 protected:
  void SetUp() override { clients::http::GlobalInit(); }
  std::shared_ptr<api::Service> newClient(const std::string& url) {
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
#ifdef _WIN32
  std::filesystem::create_directories(testing::U8Path(tmp.Join("dados/notas")));
  std::string b = tmp.Write("dados\\notas\\a.xml", "<NFe>a</NFe>");
#else
  // A Windows path's separators, in a name.
  std::string b = tmp.Write("C:\\dados\\notas\\a.xml", "<NFe>a</NFe>");
#endif
#ifdef _WIN32
  const std::string quoted = "c 'q'.zip";  // a Windows name cannot hold '"'
#else
  const std::string quoted = "c \"q\".zip";
#endif
  std::string c = tmp.Write(quoted, std::string("PK\0\x03\x04zip", 9));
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
  EXPECT_EQ(r.parts[1].fileName.value_or(""), quoted);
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
  EXPECT_EQ(errors::GetRootError(err), api::ErrNoUploadPermission) << err.Error();
}

// Every file is opened and checked before the body starts: one that cannot
// be read, is not a regular file reached directly, or is no longer the file
// that was recorded, is left out and named in the outcome; the others go.
TEST_F(UploadClientTest, FilesThatCannotBeSentAreLeftOutAndTheRestGoes) {
  testing::TempDir outside;
  const std::string secret = outside.Write("config.json", "{\"Hash\":\"secret\"}");
  using S = api::FileState;
  std::vector<File> batch;
  std::vector<S> want;
#ifdef _WIN32
  // Held by another program that shares it with nobody.
  std::string locked = tmp.Write("locked.xml", "<NFe/>");
  testing::LockedFile lock(locked);
  ASSERT_TRUE(lock.Held());
  batch = {{"t", locked}};
  want = {S::Unreadable};
#else
  std::string fifo = tmp.Join("fila.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string link = tmp.Join("steal.zip");
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  std::string locked = tmp.Write("locked.xml", "<NFe/>");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  batch = {{"t", fifo}, {"t", link}, {"t", locked}};
  want = {S::Unreadable, S::Unreadable, S::Unreadable};
#endif  // a FIFO, a symbolic link and mode bits, none of which a Windows program makes
  std::string ok = tmp.Write("ok.xml", "<NFe>ok</NFe>");
  // Recorded at 5 bytes, then rewritten: the recorded version is gone.
  std::string changed = tmp.Write("changed.xml", "<NFe>longer now</NFe>");
  std::string gone = tmp.Join("gone.xml");
  srv.On("POST", kPath, Answer{.body = R"({"success":true})"});

  batch.insert(batch.end(), {{"t", ok}, {"t", changed, 5}, {"t", gone}});
  want.insert(want.end(), {S::Sent, S::Changed, S::Missing});
  api::Outcome out;
  {
#ifndef _WIN32
    testing::FilePermissionsBind asOwner;  // root would read the locked file
#endif
    ASSERT_FALSE(newClient(srv.URL(kPath))->UploadMany(batch, auth, &out));
  }
  EXPECT_EQ(out.states, want);
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].parts.size(), 4u);
  EXPECT_EQ(reqs[0].parts[0].name, "file-0");
  EXPECT_EQ(reqs[0].parts[0].content, "<NFe>ok</NFe>");
  EXPECT_EQ(reqs[0].body.find("secret"), std::string::npos);
}

// A file swapped for another one after it was recorded (same name, another
// identity) is not the file the indexer checked.
TEST_F(UploadClientTest, AFileReplacedUnderItsNameIsNotSent) {
  std::string p = tmp.Write("a.xml", "<NFe>a</NFe>");
  platform::FileStat st;
  {
    auto [f, err] = platform::OpenRead(p);
    ASSERT_FALSE(err) << err.Error();
    auto [got, serr] = f.Stat();
    ASSERT_FALSE(serr) << serr.Error();
    st = got;
  }
  const File recorded{"t", p, st.Size, st.Device, st.Inode};
  std::string other = tmp.Write("other", "<NFe>b</NFe>");
  std::filesystem::rename(testing::U8Path(other), testing::U8Path(p));
  srv.On("POST", kPath, Answer{.body = R"({"success":true})"});
  api::Outcome out;
  ASSERT_FALSE(newClient(srv.URL(kPath))->UploadMany({recorded}, auth, &out));
  EXPECT_EQ(out.states, std::vector<api::FileState>{api::FileState::Changed});
  EXPECT_TRUE(srv.Requests().empty());
}

// A line break in a file's name must not end the part's header and start
// headers of the name's own making.
#ifndef _WIN32  // Windows file names cannot hold control characters
TEST_F(UploadClientTest, ControlCharactersInAFileNameArePercentEncoded) {
  std::string p = tmp.Write("a\r\nContent-Type: text\r\n\r\nx.xml", "<NFe/>");
  srv.On("POST", kPath, Answer{.body = R"({"success":true})"});
  ASSERT_FALSE(upload({{"t", p}}));
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].parts.size(), 4u);
  EXPECT_EQ(reqs[0].parts[0].fileName.value_or(""), "a%0D%0AContent-Type: text%0D%0A%0D%0Ax.xml");
  EXPECT_EQ(reqs[0].parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(reqs[0].parts[0].content, "<NFe/>");
}
#endif

TEST_F(UploadClientTest, TransportFailureIsANetworkError) {
  auto c = newClient("http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + kPath);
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
