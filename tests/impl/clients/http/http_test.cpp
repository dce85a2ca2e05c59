/*
 * Drives the HTTP client against small local servers and compares both what the caller gets back
 * and what arrived on the wire. Do returns a response and an error: a status of any kind is a
 * response, while errors split into network errors (connection, time-out, cancellation) and local
 * refusals such as a bad URL, a bad header, an oversized answer or an unreadable file.
 * Cancellation is shared by the clients, so the fixture resets it around each test. The multipart
 * tests add a temporary folder and check that a body which cannot be sent whole is never accepted
 * as complete.
 */
#include "impl/clients/http/http.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "storage/statistic/statistic.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace http = dorvane::impl::clients::http;
using dorvane::storage::statistic::IsNetworkError;
using dorvane::testing::Answer;
using dorvane::testing::TestServer;
using namespace std::chrono_literals;

namespace {

class HTTPClientTest : public ::testing::Test {
 protected:
  // GlobalInit comes before any client is used. ResetCancel clears a cancellation that could
  // otherwise end the exchanges of this test.
  void SetUp() override {
    http::GlobalInit();
    http::ResetCancel();
  }
  // CancelAll is not tied to one client, so its effect is undone here before the next test runs.
  void TearDown() override { http::ResetCancel(); }
  TestServer srv;
};

TEST_F(HTTPClientTest, AnyStatusIsAnAnswerWithHeadersAndBody) {
  Answer a;
  a.status = 500;
  a.body = "boom";
  a.headers = {{"X-Reason", "broken"}};
  srv.On("GET", "/x", a);
  http::Client c(5s);
  // The query travels in the URL, yet the server matches the route "/x" without it and records
  // "a=1" separately.
  auto [resp, err] = c.Do({.method = "GET", .url = srv.URL("/x?a=1"), .headers = {{"Authorization-Token", "tok"}}});
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.body, "boom");
  // The server sent "X-Reason"; the lookup in lower case shows that header names are matched
  // without regard to case.
  EXPECT_EQ(resp.Header("x-reason").value_or(""), "broken");
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "a=1");
  EXPECT_EQ(reqs[0].Header("Authorization-Token"), "tok");
}

TEST_F(HTTPClientTest, PostsFormBodyWithBasicAuthAndNoExpectHeader) {
  srv.On("POST", "/f", Answer{.status = 204, .body = ""});
  http::Client c(5s);
  // Each of these characters has a meaning in a form body: a literal "+" would decode to a space,
  // and "&" or "=" would split the pair. The server decodes the body again, so equality below
  // proves the round trip.
  std::string body = http::EncodeForm({{"email", "a+b@x.com"}, {"password", "p &=ç"}});
  auto [resp, err] = c.Do({.method = "POST",
                           .url = srv.URL("/f"),
                           .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                           .body = body,
                           .basicAuth = std::make_pair(std::string("user"), std::string("secret"))});
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(resp.status, 204);
  auto r = srv.Requests().at(0);
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  // Base64 of "user:secret".
  EXPECT_EQ(r.Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_FALSE(r.HasHeader("Expect"));
  auto form = r.Form();
  ASSERT_EQ(form.size(), 2u);
  EXPECT_EQ(form[0], std::make_pair(std::string("email"), std::string("a+b@x.com")));
  EXPECT_EQ(form[1], std::make_pair(std::string("password"), std::string("p &=ç")));
}

TEST_F(HTTPClientTest, RedirectIsJustAStatus) {
  srv.On("GET", "/old", Answer{.status = 302, .body = "", .headers = {{"Location", "/new"}}});
  srv.On("GET", "/new", Answer{.status = 200, .body = "moved"});
  auto [resp, err] = http::Client(5s).Do({.url = srv.URL("/old")});
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(resp.status, 302);
  // A single recorded request shows that "/new" was not fetched, although the server would have
  // answered it.
  EXPECT_EQ(srv.Requests().size(), 1u);
}

TEST_F(HTTPClientTest, TransportFailuresAreNetworkErrors) {
  dorvane::testing::RawServer reset(dorvane::testing::RawServer::Mode::Reset);
  dorvane::testing::RawServer hang(dorvane::testing::RawServer::Mode::Hang);
  srv.On("GET", "/drop", Answer{.drop = true});
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"closed port", "http://127.0.0.1:" + std::to_string(dorvane::testing::ClosedPort()) + "/"},
      {"reset", reset.URL()},
      {"no answer (time-out)", hang.URL()},
      {"dropped mid-answer", srv.URL("/drop")},
  };
  // The short limit is what ends the exchange with the server that accepts and stays silent; the
  // other cases fail on their own.
  http::Client c(300ms);
  for (const auto& tc : cases) {
    auto [resp, err] = c.Do({.url = tc.url});
    ASSERT_TRUE(err) << tc.name;
    EXPECT_TRUE(IsNetworkError(err)) << tc.name << ": " << err.Error();
    // A time-out is told apart: the server may still be working on it.
    EXPECT_EQ(dorvane::storage::statistic::IsTimeout(err), std::string(tc.name) == "no answer (time-out)") << tc.name;
  }
}

// A CR, LF or NUL in a header (a token read from a file, a version text)
// would add headers of its own making: the request is refused before it
// leaves.
TEST_F(HTTPClientTest, HeadersThatWouldInjectOthersAreRefused) {
  srv.On("GET", "/x", Answer{.status = 204});
  // The third row gives its length because a string built from a plain literal would stop at the
  // NUL and lose the character under test. Names are covered as well as values, since a line break
  // in either starts a new header line.
  const http::Header cases[] = {
      {"Authorization-Token", "tok\r\nX-Injected: 1"},
      {"Client-Version", "1.0\nX-Injected: 1"},
      {"Authorization-Token", std::string("tok\0X", 5)},
      {"Bad Name", "v"},
      {"X-Injected: 1\r\nA", "v"},
  };
  http::Client c(5s);
  for (const auto& h : cases) {
    auto [resp, err] = c.Do({.url = srv.URL("/x"), .headers = {h}});
    ASSERT_TRUE(err) << h.first;
    EXPECT_FALSE(IsNetworkError(err)) << err.Error();
  }
  // The user name would be encoded before it is sent, but a line break in it is refused all the
  // same.
  auto [resp, err] = c.Do({.url = srv.URL("/x"), .basicAuth = std::pair{std::string("u\r\nX-I: 1"), std::string("p")}});
  EXPECT_TRUE(err);
  EXPECT_TRUE(srv.Requests().empty());
}

TEST_F(HTTPClientTest, RefusedURLsAndOversizedAnswersAreNotNetworkErrors) {
  srv.On("GET", "/big", Answer{.status = 200, .body = std::string(2000, 'x')});
  // The third argument caps the answer at 1000 bytes, and the body above has 2000.
  http::Client small(5s, 30s, 1000);
  for (std::string url : {"", "ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1/x", "http://", "http://a b/"}) {
    // ParseURL returns an error, so true means refused. Do is then given the same text to show
    // that it applies the check by itself, without the caller parsing first.
    EXPECT_TRUE(http::ParseURL(url)) << url;
    auto [resp, err] = small.Do({.url = url});
    ASSERT_TRUE(err) << url;
    EXPECT_FALSE(IsNetworkError(err)) << url;
  }
  for (std::string url : {"http://127.0.0.1:8080/a?b=1", "https://api.example.com/x"})
    EXPECT_FALSE(http::ParseURL(url)) << url;
  auto [resp, err] = small.Do({.url = srv.URL("/big")});
  ASSERT_TRUE(err);
  EXPECT_FALSE(IsNetworkError(err));
  EXPECT_NE(err.Error().find("larger than 1000 bytes"), std::string::npos) << err.Error();
}

TEST_F(HTTPClientTest, ZeroTimeoutFallsBackToDefault) {
  // The second argument is the fallback for a time-out that is zero or negative; 7s is positive
  // and stays.
  EXPECT_EQ(http::Client(0s, 60s).Timeout(), 60s);
  EXPECT_EQ(http::Client(-5s, 60s).Timeout(), 60s);
  EXPECT_EQ(http::Client(7s, 60s).Timeout(), 7s);
}

TEST_F(HTTPClientTest, CancelAllEndsAnExchangeInFlight) {
  dorvane::testing::RawServer hang(dorvane::testing::RawServer::Mode::Hang);
  http::Client c(60s);
  // The client's own limit is 60s, so an end after about 200ms can only come from the
  // cancellation.
  std::thread stopper([] {
    std::this_thread::sleep_for(200ms);
    http::CancelAll();
  });
  auto [resp, err] = c.Do({.url = hang.URL()});
  // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread that
  // is still joinable terminates the program.
  stopper.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsNetworkError(err));
  EXPECT_NE(err.Error().find("cancelled"), std::string::npos);
}

class MultipartTest : public HTTPClientTest {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    std::string p = dir.Path() + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  dorvane::testing::TempDir dir;
};

TEST_F(MultipartTest, StreamsFilePartsThenFieldsInExactForm) {
  std::string a = Write("a.xml", "<NFe>1</NFe>");
  std::string gone = dir.Path() + "/gone.xml";
  std::string b = Write("b.zip", std::string(300000, 'z'));  // sent under another name
  // The number is given to parts as they are sent, not by their place in the list: "gone.xml" is
  // skipped, so the second file becomes "file-1" and not "file-2". The fixed boundary makes the
  // body comparable byte for byte.
  http::MultipartBody body(
      {
          {.name = "file-", .fileName = "a.xml", .contentType = "application/octet-stream", .path = a,
           .skipWhenMissing = true, .numbered = true},
          {.name = "file-", .fileName = "gone.xml", .contentType = "application/octet-stream", .path = gone,
           .skipWhenMissing = true, .numbered = true},
          {.name = "file-", .fileName = "b \"q\".zip", .contentType = "application/octet-stream", .path = b,
           .skipWhenMissing = true, .numbered = true},
          {.name = "mac", .value = "0a:1b"},
      },
      "BOUNDARY");
  srv.On("POST", "/up", Answer{.status = 200, .body = "{}"});
  auto [resp, err] = http::Client(5s).Do({.method = "POST",
                                          .url = srv.URL("/up"),
                                          .headers = {{"Content-Type", body.ContentType()}},
                                          .source = body.Source()});
  ASSERT_FALSE(err) << err.Error();
  auto r = srv.Requests().at(0);
  std::string expected =
      "--BOUNDARY\r\n"
      "Content-Disposition: form-data; name=\"file-0\"; filename=\"a.xml\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n"
      "<NFe>1</NFe>\r\n"
      "--BOUNDARY\r\n"
      "Content-Disposition: form-data; name=\"file-1\"; filename=\"b \\\"q\\\".zip\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      std::string(300000, 'z') +
      "\r\n--BOUNDARY\r\n"
      "Content-Disposition: form-data; name=\"mac\"\r\n\r\n"
      "0a:1b\r\n"
      "--BOUNDARY--\r\n";
  // Compared through EXPECT_TRUE with a 400-byte excerpt, because EXPECT_EQ would print both
  // bodies of about 300 KB on a mismatch.
  EXPECT_TRUE(r.body == expected) << r.body.substr(0, 400);
  ASSERT_EQ(r.parts.size(), 3u);
  EXPECT_EQ(r.parts[1].fileName.value_or(""), "b \"q\".zip");
  EXPECT_EQ(http::MultipartBody::RandomBoundary().size(), 60u);
}

TEST_F(MultipartTest, UnreadableFileAbortsTheRequest) {
  // Without skipWhenMissing a missing file is an error. A folder exists under its name but has no
  // content to send, so existence alone must not count as readable.
  std::vector<std::string> paths = {dir.Path(), dir.Path() + "/missing.xml"};
#ifndef _WIN32  // FIFOs do not exist on Windows
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here; the
  // request has to fail instead of hanging.
  std::string fifo = dir.Path() + "/pipe.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
#endif
  srv.On("POST", "/up", Answer{.status = 200, .body = "{}"});
  for (const std::string& path : paths) {
    http::MultipartBody body({{.name = "file-", .fileName = "x.xml", .path = path, .numbered = true}});
    auto [resp, err] = http::Client(5s).Do({.method = "POST", .url = srv.URL("/up"), .source = body.Source()});
    ASSERT_TRUE(err) << path;
    EXPECT_FALSE(IsNetworkError(err)) << err.Error();
  }
  // The server never saw a complete request it could accept.
  for (const auto& r : srv.Requests()) EXPECT_TRUE(r.parts.empty());
}

// A file opened and checked before the body started is sent exactly as it
// was: when it changes while it is sent, the request fails instead of
// carrying a torn document.
TEST_F(MultipartTest, AFileThatChangesWhileSentFailsTheRequest) {
  srv.On("POST", "/up", Answer{.status = 200, .body = "{}"});
  for (const std::string change : {"grown", "truncated"}) {
    std::string p = Write("a.xml", std::string(100000, 'a'));
    // The handle and the state are taken before the change, as a caller does that inspects a file
    // first and sends it later.
    auto [f, oerr] = dorvane::platform::OpenRead(p);
    ASSERT_FALSE(oerr);
    auto [st, serr] = f.Stat();
    ASSERT_FALSE(serr);
    std::this_thread::sleep_for(10ms);  // a later time for the change
    if (change == "grown") {
      // Appending and resizing edit the same file in place, so the open handle sees the change:
      // 100000 bytes become 100004 in one round and 50000 in the other. Write restores the
      // original size at the start of each round.
      std::ofstream(p, std::ios::binary | std::ios::app) << "more";
    } else {
      std::filesystem::resize_file(dorvane::testing::U8Path(p), 50000);
    }
    // The part carries an open handle and its recorded state in place of a path, which gives the
    // sender something to compare the file with.
    http::MultipartBody body({{.name = "file-", .fileName = "a.xml",
                               .file = std::make_shared<const dorvane::platform::FileHandle>(std::move(f)),
                               .fileState = st, .numbered = true}});
    auto [resp, err] = http::Client(5s).Do({.method = "POST", .url = srv.URL("/up"), .source = body.Source()});
    ASSERT_TRUE(err) << change;
    EXPECT_NE(err.Error().find("changed while it was sent"), std::string::npos) << err.Error();
  }
  for (const auto& r : srv.Requests()) EXPECT_TRUE(r.parts.empty());
}

TEST(FormEncodingTest, EscapesLikeAQueryString) {
  // A space becomes "+", which is why a real "+" must become "%2B". Other text is escaped byte by
  // byte, so the two UTF-8 bytes of "ç" give "%C3%A7".
  struct {
    std::string in, out;
  } cases[] = {{"abc-_.~XYZ09", "abc-_.~XYZ09"}, {"a b", "a+b"}, {"a+b@c", "a%2Bb%40c"},
               {"ç", "%C3%A7"}, {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(http::QueryEscape(c.in), c.out) << c.in;
  // Pairs keep the order given: b stays ahead of a, with no sorting by name.
  EXPECT_EQ(http::EncodeForm({{"b", "1"}, {"a", "x y"}}), "b=1&a=x+y");
}

}  // namespace
