/*
 * Exercises the download client end to end: fetching documents, unpacking them, and reporting them
 * as stored so that the remote side can remove them. Requests take the token and folder from a
 * configuration store, and a middleware around the client records progress in the statistics
 * store, which many tests read back. Fetched documents stay packed until Unpack is called on each.
 * A small socket listener captures raw request heads where the usual test server falls short.
 */
#include "impl/services/download/download.hpp"

#include <thread>

#include "impl/services/download/statistics_middleware.hpp"
#include "support/download_wire.hpp"
#include "support/http_server.hpp"
#include "support/sockets.hpp"
#include "support/stores.hpp"

namespace dorvane::impl::services::download {

namespace api = dorvane::services::download;
namespace {

using testing::Answer;
using testing::TestServer;
namespace statistic = dorvane::storage::statistic;
using namespace std::chrono_literals;

const std::string kFetch = "/api/v1/download";
const std::string kRemove = "/api/v2/download/remove";

// Stores, HTTP server and client shared by the tests. The stores come from the base class, which
// C++ constructs before the members here, so config can be built from db and tmp.
class DownloadClientTest : public ::testing::Test, protected testing::StoresFixture {
 protected:
  void SetUp() override {
    clients::http::GlobalInit();
    auto cfg = dorvane::storage::config::NewConfig();
    cfg.Authentication.AuthToken = "t0ken";
    cfg.Download.Folder = "D:/Docs";
    // The token and folder reach the client through the store, not as arguments, so they must be
    // written before a request is made.
    ASSERT_FALSE(config.store->Write(cfg));
  }
  std::shared_ptr<api::Service> newClient(const std::string& base) {
    auto [c, err] = NewClient(config.store, std::make_shared<clients::http::Client>(5s), base + kFetch, base + kRemove);
    EXPECT_FALSE(err) << err.Error();
    // The wrapper is what the status checks rely on: a bare client from NewClient would be tested
    // without the statistics side.
    return NewStatisticsMiddleware(c, statistics);
  }
  std::shared_ptr<api::Service> newClient() { return newClient(srv.URL()); }

  testing::ConfigStoreFixture config{db, tmp.Path()};
  TestServer srv;
};

TEST_F(DownloadClientTest, FetchDecodesTheDocumentsWithMembersInAnyCase) {
  srv.On("GET", kFetch,
         Answer{.body = R"({"data":{"total":2,"documents":[)" + testing::WireDocument("k1", "nfe/2024", "a.xml", "<NFe>1</NFe>") +
                        R"(,{"KEY":"k2","documenttype":"CTE","FOLDER":"cte","FILENAME":"b.xml","content":")" +
                        testing::Base64(testing::Gzip("<CTe/>")) + R"(","Extra":1}]}})"});
  auto client = newClient();
  auto [docs, err] = client->GetDocuments();
  ASSERT_FALSE(err) << err.Error();
  ASSERT_EQ(docs.size(), 2u);
  // Still packed until each is unpacked in turn.
  EXPECT_TRUE(docs[0].Content.empty());
  // Fetching has removed the base64 layer by now; the gzip layer is still there.
  EXPECT_EQ(docs[0].Packed, testing::Gzip("<NFe>1</NFe>"));
  for (auto& d : docs) ASSERT_FALSE(client->Unpack(d, 1 << 20));
  // The last field is Packed, which Unpack must leave empty once Content is filled.
  EXPECT_EQ(docs[0], (api::Document{"k1", "NFE", "nfe/2024", "a.xml", "<NFe>1</NFe>", ""}));
  EXPECT_EQ(docs[1], (api::Document{"k2", "CTE", "cte", "b.xml", "<CTe/>", ""}));
  EXPECT_EQ(srv.Requests().at(0).Header("Authorization-Token"), "t0ken");
  // Documents were received but not yet stored, so the work counts as under way, not finished.
  EXPECT_EQ(Stats().DownloadProcessingStatus, statistic::STATUS_PROCESSING);
}

TEST_F(DownloadClientTest, EmptyFetchFinishesOnlyADefaultOrProcessingStatus) {
  srv.On("GET", kFetch, Answer{.body = R"({"Data":{"Total":0,"Documents":[]}})"});
  // An empty fetch means there is nothing left to do, which completes a run that is idle or in
  // progress. It must not wipe out an earlier error.
  for (auto [before, after] : {std::pair{statistic::STATUS_DEFAULT, statistic::STATUS_FINISHED},
                               {statistic::STATUS_PROCESSING, statistic::STATUS_FINISHED},
                               {statistic::STATUS_ERROR_UNKNOWN, statistic::STATUS_ERROR_UNKNOWN}}) {
    ASSERT_FALSE(statistics->SetDownloadProcessingStatus(before));
    auto [docs, err] = newClient()->GetDocuments();
    EXPECT_FALSE(err) << err.Error();
    EXPECT_TRUE(docs.empty());
    EXPECT_EQ(Stats().DownloadProcessingStatus, after) << before;
  }
}

TEST_F(DownloadClientTest, FetchFailures) {
  struct Case {
    int status;
    std::string body;
    // When this is empty, the row is judged by textEnd instead.
    error root;           // expected root cause, when a shared one
    std::string textEnd;  // otherwise the end of the error text
  } cases[] = {
      {401, "", api::ErrUserNotAuthorized, ""},
      {403, "nope", api::ErrNoDownloadPermission, ""},
      {500, "boom", {}, "get documents request returned a HTTP status code error: 500 and content: boom"},
      {200, "<html>", {}, "failed to unmarshal http response <html>"},
      {200, R"({"Data":{"Documents":{}}})", {}, R"(failed to unmarshal http response {"Data":{"Documents":{}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    srv.On("GET", kFetch, Answer{.status = c.status, .body = c.body});
    auto [docs, err] = newClient()->GetDocuments();
    ASSERT_TRUE(err);
    EXPECT_TRUE(docs.empty());
    EXPECT_EQ(err.Error().rfind("impl.services.download.GetDocuments: ", 0), 0u) << err.Error();
    if (c.root) {
      // The root is compared because the error arrives wrapped in the method's prefix.
      EXPECT_EQ(errors::GetRootError(err), c.root) << err.Error();
    } else {
      const std::string t = err.Error();
      // Compares the tail of the text. The min keeps the start from wrapping below zero: a text of
      // 10 characters against an expected 20 starts at 0 and fails cleanly.
      EXPECT_EQ(t.substr(t.size() - std::min(t.size(), c.textEnd.size())), c.textEnd) << t;
    }
    EXPECT_EQ(Stats().DownloadProcessingStatus, statistic::STATUS_ERROR_UNKNOWN);
  }

  auto [docs, err] = newClient("http://127.0.0.1:" + std::to_string(testing::ClosedPort()))->GetDocuments();
  EXPECT_TRUE(statistic::IsNetworkError(err)) << err.Error();
  // A connection failure gets its own status, apart from the unknown error used for bad answers.
  EXPECT_EQ(Stats().DownloadProcessingStatus, statistic::STATUS_ERROR_CONNECTION);
}

// A document that cannot be decoded is left out and named; the others still
// come back.
TEST_F(DownloadClientTest, UndecodableDocumentsAreRefusedOneByOne) {
  srv.On("GET", kFetch,
         Answer{.body = testing::FetchAnswer({testing::WireDocument("k1", "nfe", "a.xml", "<a/>"),
                                              R"({"Key":"k2","Filename":"b.xml","Content":")" + testing::Base64("<b/>") + R"("})",
                                              R"({"Key":"k3","Filename":"c.xml","Content":"not base64!"})",
                                              testing::WireDocument("k4", "nfe", "d.xml", "<d/>")})});
  // Documents and error are both set here, so a caller must not discard the documents just because
  // there is an error.
  auto [docs, err] = newClient()->GetDocuments();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].Key, "k1");
  EXPECT_EQ(docs[1].Key, "k4");
  const api::RefusedDocuments* refused = api::AsRefusedDocuments(err);
  ASSERT_TRUE(refused) << err.Error();
  ASSERT_EQ(refused->Refused().size(), 2u);
  EXPECT_EQ(refused->Refused()[0].Key, "k2");
  // k2 is valid base64 around plain XML, so it fails at the gzip step, while k3 already fails at
  // the base64 step.
  EXPECT_EQ(refused->Refused()[0].Reason.Error(), "gzip: invalid header");
  EXPECT_EQ(refused->Refused()[1].Key, "k3");
  EXPECT_EQ(Stats().DownloadProcessingStatus, statistic::STATUS_ERROR_UNKNOWN);
}

// Unpacking is bounded by the limit given; content corrupt past its header
// fails there.
TEST(UnpackDocumentTest, BoundsAndCorruption) {
  const std::string gz = testing::Gzip(std::string(100, 'a'));
  std::string corrupt = gz;
  // The trailer holds four checksum bytes and then four length bytes, so size - 5 is the last byte
  // of the checksum.
  corrupt[corrupt.size() - 5] ^= 0x55;  // the checksum no longer matches
  struct Case {
    std::string packed;
    size_t limit;
    // Separate from fails, since corrupt content fails without being too large. The limit is
    // inclusive: 100 bytes pass at 100 and are refused at 99. SIZE_MAX must act as no bound, so a
    // sum such as limit + 1 must not wrap to 0.
    bool tooLarge;
    bool fails;
  } cases[] = {
      {gz, 100, false, false},
      {gz, 99, true, true},
      {gz, SIZE_MAX, false, false},
      {corrupt, SIZE_MAX, false, true},
  };
  for (const auto& c : cases) {
    api::Document d{"k", "NFE", "", "a.xml", "", c.packed};
    error err = UnpackDocument(d, c.limit);
    EXPECT_EQ(bool(err), c.fails) << c.limit << " " << err.Error();
    EXPECT_EQ(api::IsContentTooLarge(err), c.tooLarge) << err.Error();
    // The packed bytes are given up on failure too, so the same document cannot be unpacked again
    // with a larger limit.
    EXPECT_TRUE(d.Packed.empty());
    EXPECT_EQ(d.Content, c.fails ? "" : std::string(100, 'a'));
  }
}

TEST_F(DownloadClientTest, RemovalSendsTheStoredDocumentsAndCountsThem) {
  srv.On("POST", kRemove, Answer{.status = 204, .body = ""});
  std::vector<api::Document> docs{{"k1", "NFE", "nfe", "a.xml", "<a/>", ""}, {"k2", "NFE", "nfe/2024/", "b.xml", "<b/>", ""}};
  ASSERT_FALSE(newClient()->RemoveDocuments(docs));
  auto r = srv.Requests().at(0);
  EXPECT_EQ(r.Header("Authorization-Token"), "t0ken");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // FilePath is the configured folder joined with the document's own and then cleaned, so
  // "nfe/2024/" loses its trailing slash. The file name travels separately, and the content is not
  // sent.
  EXPECT_EQ(r.body,
            R"([{"Key":"k1","FileName":"a.xml","FilePath":"D:/Docs/nfe","Type":"NFE"},)"
            R"({"Key":"k2","FileName":"b.xml","FilePath":"D:/Docs/nfe/2024","Type":"NFE"}])");
  EXPECT_EQ(Stats().TotalDownloaded, 2);

  // 204 is the one status shown to succeed; even a 200 is an error here, and the total must stay
  // at 2.
  srv.On("POST", kRemove, Answer{.status = 200, .body = "ok"});
  error err = newClient()->RemoveDocuments(docs);
  EXPECT_EQ(err.Error(),
            "impl.services.download.RemoveDocuments: remove documents request returned a HTTP status code error: 200 "
            "and content: ok");
  EXPECT_EQ(Stats().TotalDownloaded, 2);
  EXPECT_EQ(Stats().DownloadProcessingStatus, statistic::STATUS_ERROR_UNKNOWN);
}

// The head of each request to a bare listener, which answers every request
// with `answer` (the test server cannot show a header with an empty value).
class HeadCapture {
 public:
  // If no socket can be opened, the port stays 0. Once listening, the system queues up to about
  // four connections, so a client may connect before ServeOne is waiting.
  explicit HeadCapture(std::string answer) : answer_(std::move(answer)) {
    fd_ = testing::sock::OpenTCP();
    if (fd_ != testing::sock::kNone) port_ = testing::sock::ListenLoopback(fd_, 4);
  }
  ~HeadCapture() {
    if (fd_ != testing::sock::kNone) testing::sock::Close(fd_);
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Serves one request and returns its head.
  std::string ServeOne() {
    // Blocks until a client connects, so it must run on another thread than the client's call.
    testing::sock::Socket c = ::accept(fd_, nullptr, nullptr);
    if (c == testing::sock::kNone) return "";
    std::string in;
    char buf[4096];
    size_t end = std::string::npos;
    // One read may bring part of the head or reach into the body, so bytes are gathered until the
    // blank line shows up or the peer stops sending.
    while (end == std::string::npos) {
      long n = testing::sock::Recv(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      end = in.find("\r\n\r\n");
    }
    std::string head = in.substr(0, end);
    // Reads the rest of the body before answering, because closing a socket with unread data can
    // reset the connection and lose the answer. The header name with its colon and space is 16
    // characters, and the blank line takes 4: a head of 200 bytes with a length of 50 means 254
    // bytes in total.
    if (auto p = head.find("Content-Length: "); p != std::string::npos) {
      size_t want = end + 4 + std::stoul(head.substr(p + 16));
      while (in.size() < want) {
        long n = testing::sock::Recv(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
    }
    (void)testing::sock::Send(c, answer_.data(), answer_.size());
    testing::sock::Close(c);
    return head;
  }

 private:
  std::string answer_;
  testing::sock::Socket fd_ = testing::sock::kNone;
  int port_ = 0;
};

TEST_F(DownloadClientTest, NoStoredTokenSendsAnEmptyHeader) {
  auto cfg = config.Stored();
  // Clears the optional token that SetUp stored, so the store holds none at all.
  cfg.Authentication.AuthToken.reset();
  ASSERT_FALSE(config.store->Write(cfg));
  // Connection: close makes the client open a new connection for its second request, which matches
  // ServeOne accepting one connection per call.
  HeadCapture raw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  auto [c, err] = NewClient(config.store, std::make_shared<clients::http::Client>(5s), raw.URL(kFetch), raw.URL(kRemove));
  ASSERT_FALSE(err);
  std::vector<std::string> heads;
  // The calls below block until they are answered, so the listener needs its own thread. It serves
  // twice, once for the fetch and once for the removal.
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) heads.push_back(raw.ServeOne());
  });
  (void)c->GetDocuments();  // 204 is not the fetch's status; only the request matters here
  (void)c->RemoveDocuments({{"k", "T", "", "a.xml", "", ""}});
  // Joining first means heads is complete and no longer written to, so it can be read without a
  // lock.
  server.join();
  ASSERT_EQ(heads.size(), 2u);
  // The captured head lacks its final line break, so one is added to let the header match even as
  // the last line. Nothing may stand between the colon and the line break, and a header left out
  // altogether fails as well.
  for (const auto& h : heads) EXPECT_NE((h + "\r\n").find("\r\nAuthorization-Token:\r\n"), std::string::npos) << h;
}

TEST(DownloadNewClientTest, RefusesEmptyOrInvalidURLs) {
  auto http = std::make_shared<clients::http::Client>(5s);
  // The store can be null because the URLs are refused before any configuration is needed.
  EXPECT_EQ(NewClient(nullptr, http, "", "http://x.example/r").err.Error(), "empty download URL");
  EXPECT_EQ(NewClient(nullptr, http, "http://x.example/d", "").err.Error(), "empty remove URL");
  EXPECT_TRUE(NewClient(nullptr, http, "x.example/d", "http://x.example/r").err);
}

// Joining skips empty parts and resolves "." and "..": "./a/../b" shrinks to "b". At the root,
// ".." has nowhere to go and is dropped, while a relative "a/../.." keeps the one step it cannot
// resolve. A backslash is an ordinary character, so "C:\\Notas" passes through unchanged.
TEST(SlashJoinTest, JoinsAndCleans) {
  struct Case {
    std::vector<std::string> parts;
    std::string out;
  } cases[] = {
      {{"D:/Docs", "nfe"}, "D:/Docs/nfe"},
      {{"D:/Docs", "nfe/2024/"}, "D:/Docs/nfe/2024"},
      {{"C:\\Notas", "nfe/2024"}, "C:\\Notas/nfe/2024"},
      {{"/srv//docs/", "", "./a/../b", "x.xml"}, "/srv/docs/b/x.xml"},
      {{"/", ".."}, "/"},
      {{"a", "../.."}, ".."},
      {{"", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(api::SlashJoin(c.parts), c.out);
}

}  // namespace
}  // namespace dorvane::impl::services::download
