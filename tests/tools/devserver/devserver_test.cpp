/*
 * Checks the development server's wire helpers (multipart, forms, tokens, names) on literal
 * inputs, then runs whole servers and calls them with the product's own HTTP client. The fixture
 * starts a server on a fresh folder for a test; Login obtains the token that API requests carry in
 * Authorization-Token, and its claims hold the hash and pairing token that uploads send as form
 * fields. Responses are compared with State(), the server's record of what it accepted, so a
 * refusal can be seen to have left no trace. The start tests build servers of their own, since
 * there Start's result is what matters.
 */
#include "devserver/server.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "devserver/jwt.hpp"
#include "devserver/wire.hpp"
#include "dorvane/settings.hpp"
#include "impl/clients/http/http.hpp"
#include "storage/statistic/statistic.hpp"
#include "support/temp_dir.hpp"

namespace http = dorvane::impl::clients::http;
namespace dev = dorvane::tools::devserver;
using dorvane::storage::statistic::IsNetworkError;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Failure comes back as a marker text instead of an error, so the caller's EXPECT_EQ fails and
// prints it.
std::string Gunzip(const std::string& in) {
  z_stream zs{};
  // 15 is the largest window and adding 16 makes zlib accept a gzip wrapper only, so data in plain
  // zlib format ends as "<bad gzip>" too.
  inflateInit2(&zs, 15 + 16);
  // The output is limited to 65536 bytes. With Z_FINISH a longer text does not reach Z_STREAM_END
  // and is reported as bad, so test documents must stay below that size.
  std::string out(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<bad gzip>";
}

// Turns the standard Base64 alphabet into the URL one so that the server's own decoder can read
// it: "+/8=" becomes "-_8", which decodes to the bytes FB FF.
std::string DecodeB64(const std::string& s) {
  std::string t = s;
  while (!t.empty() && t.back() == '=') t.pop_back();
  for (auto& c : t) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return dev::DecodeBase64URL(t).value_or("<bad base64>");
}

TEST(DevserverWire, MultipartIsSplitByItsOwnBoundary) {
  // The text before the first boundary must be skipped. The first part has a file name with
  // backslash-escaped quotes, which the parser has to unescape; the second has no file name, which
  // must stay distinct from an empty one.
  std::string body =
      "preamble\r\n--b1\r\nContent-Disposition: form-data; name=\"file-0\"; filename=\"a \\\"q\\\".xml\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n<NFe/>\r\n--b1\r\n"
      "Content-Disposition: form-data; name=\"mac\"\r\n\r\n0a:1b\r\n--b1--\r\n";
  auto parts = dev::ParseMultipart("multipart/form-data; boundary=\"b1\"", body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "file-0");
  EXPECT_EQ((*parts)[0].fileName.value_or(""), "a \"q\".xml");
  EXPECT_EQ((*parts)[0].contentType, "application/octet-stream");
  EXPECT_EQ((*parts)[0].content, "<NFe/>");
  EXPECT_FALSE((*parts)[1].fileName);
  EXPECT_EQ((*parts)[1].content, "0a:1b");

  // The first body lacks the closing boundary, the second has a header line without a colon.
  // Either makes the whole body invalid; no partial list of parts is returned.
  for (const char* bad : {"--b1\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nno end",
                          "--b1\r\nno colon here\r\n\r\nx\r\n--b1--"}) {
    EXPECT_FALSE(dev::ParseMultipart("multipart/form-data; boundary=b1", bad)) << bad;
  }
  // The body is the valid one from above, so these two refusals come from the content type alone:
  // a wrong type, then a missing boundary parameter.
  EXPECT_FALSE(dev::ParseMultipart("application/json", body));
  EXPECT_FALSE(dev::ParseMultipart("multipart/form-data", body));
}

TEST(DevserverWire, FormAndTokens) {
  // "%2B" must give a literal plus while a bare "+" gives a space, names are decoded like values
  // ("%5B%5D" is "[]"), and a field with nothing after "=" is kept with an empty value.
  auto f = dev::ParseForm("email=a%2Bb%40c.example&uploadFolders%5B%5D=C%3A%5CMeus+Documentos&empty=");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (dev::Fields{{"email", "a+b@c.example"}, {"uploadFolders[]", "C:\\Meus Documentos"}, {"empty", ""}}));
  // A cut-off escape or one with non-hex digits refuses the whole form instead of passing through
  // as text.
  EXPECT_FALSE(dev::ParseForm("a=%4"));
  EXPECT_FALSE(dev::ParseForm("a=%zz"));

  const std::string key = "k123456789";
  std::string tok = dev::SignHS256({{"hash", "h"}, {"exp", 2000}}, key);
  EXPECT_EQ(dev::VerifyHS256(tok, key, 1000).value_or(json())["hash"], "h");
  // The expiry is exclusive: with exp 2000 the token holds at 1000 and is already refused at
  // exactly 2000.
  EXPECT_FALSE(dev::VerifyHS256(tok, key, 2000)) << "expired";
  EXPECT_FALSE(dev::VerifyHS256(tok, "otherkey00", 1000));
  std::string tampered = tok;
  // Alters the second character of the claims segment. A JSON object encodes to text starting
  // "ey", and flipping the low bit turns "y" into "x", still a legal Base64URL character, so it is
  // the signature that has to catch the change.
  tampered[tok.find('.') + 2] ^= 1;
  EXPECT_FALSE(dev::VerifyHS256(tampered, key, 1000));
  // An unsigned token is never accepted.
  std::string none = dev::Base64URL(R"({"alg":"none"})") + "." + dev::Base64URL(R"({"hash":"h"})") + ".";
  EXPECT_FALSE(dev::VerifyHS256(none, key, 1000));

  // Both kinds of slash separate folders, whatever the system, and what follows the last one is
  // kept.
  EXPECT_EQ(dev::SafeFileName("..\\..\\etc/passwd"), "passwd");
  // A name that would mean a folder is replaced, so the result can be joined to a path.
  EXPECT_EQ(dev::SafeFileName(".."), "unnamed");
  EXPECT_EQ(dev::HTMLEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

// Gives a test its own running server, data folder and client. The folder holds one sample
// document, which the download test expects at the head of the queue.
class DevserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http::GlobalInit();
    http::ResetCancel();
    dev::Options opt;
    opt.dataDir = dir.Join("data");
    // The two trailing flags withhold rights from the second account: it can log in, but the tests
    // below expect 403 for its uploads and downloads.
    opt.accounts = {{"demo@dorvane.example", "segredo 1"}, {"view@dorvane.example", "segredo 2", false, false}};
    opt.samplesDir = dir.Join("samples");
    std::filesystem::create_directories(dir.Join("samples/cte/2024"));
    // The path below the samples folder matters: the download test expects "cte/2024" as the
    // document's Folder.
    dir.Write("samples/cte/2024/c1.xml", "<?xml version=\"1.0\"?><cteProc/>");
    srv = std::make_unique<dev::Server>(opt);
    // Start returns an empty string on success and the error text otherwise. A fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_EQ(srv->Start(), "");
  }

  // Fails the test on a transport error but not on an HTTP error status, which the caller checks.
  // A test that expects the connection to break must call client.Do itself.
  http::Response Do(http::Request req) {
    auto [resp, err] = client.Do(req);
    EXPECT_FALSE(err) << err.Error();
    return resp;
  }

  // Logs in and returns the token; the hash and pairing token in `claims`.
  std::string Login(const std::string& email, const std::string& password, json* claims = nullptr) {
    auto r = Do({.method = "POST",
                 .url = srv->URL("/api/v1/client/authenticate"),
                 .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                 .body = http::EncodeForm({{"email", email}, {"macAddress", "0a:1b:2c:3d:4e:5f"}, {"password", password}})});
    // The body is parsed before the status is looked at, so a refusal must be JSON as well. It
    // then yields an empty token and leaves claims untouched.
    json j = json::parse(r.body);
    if (r.status != 200) return {};
    std::string tok = j["data"]["token"];
    // With the clock given as 0 the expiry cannot have passed, so a failure here points to the
    // key.
    auto c = dev::VerifyHS256(tok, dorvane::settings::kTokenKey, 0);
    EXPECT_TRUE(c) << "token not signed with the build's key";
    if (claims && c) *claims = *c;
    return tok;
  }

  // Members are destroyed in reverse order: the client, then the server, and the folder last, once
  // the server no longer uses it.
  dorvane::testing::TempDir dir;
  std::unique_ptr<dev::Server> srv;
  http::Client client{5s};
};

TEST_F(DevserverTest, LoginAnswersTokenOrRefusal) {
  json claims;
  std::string tok = Login("demo@dorvane.example", "segredo 1", &claims);
  ASSERT_FALSE(tok.empty());
  // The hash belongs to an account and a MAC address together; the address here must equal the one
  // Login sends.
  EXPECT_EQ(claims["hash"], srv->HashFor("demo@dorvane.example", "0a:1b:2c:3d:4e:5f"));
  EXPECT_EQ(claims["pairingToken"], srv->PairingFor("demo@dorvane.example", "0a:1b:2c:3d:4e:5f"));

  // The password is the right one cut short, so a comparison by prefix would show up here.
  auto r = Do({.method = "POST", .url = srv->URL("/api/v1/client/authenticate"),
               .body = http::EncodeForm({{"email", "demo@dorvane.example"}, {"macAddress", "x"}, {"password", "segredo"}})});
  EXPECT_EQ(r.status, 401);
  json j = json::parse(r.body);
  EXPECT_EQ(j["status"]["code"], 401);
  EXPECT_TRUE(j["data"]["token"].is_null());

  // Every API request wants a valid token.
  for (const char* path : {"/api/v1/client/health-check", "/api/v2/client/config", "/api/v1/download", "/api/v1/client/report"}) {
    EXPECT_EQ(Do({.url = srv->URL(path), .headers = {{"Authorization-Token", ""}}}).status, 401) << path;
    EXPECT_EQ(Do({.url = srv->URL(path), .headers = {{"Authorization-Token", tok + "x"}}}).status, 401) << path;
  }
  EXPECT_EQ(Do({.url = srv->URL("/api/v1/client/health-check"), .headers = {{"Authorization-Token", tok}}}).status, 204);
  // The loop above sent two refused health checks and one valid one followed; a size of 1 shows
  // that refused requests are not recorded.
  EXPECT_EQ(srv->State()["health"].size(), 1u);
}

TEST_F(DevserverTest, UploadStoresEachFilePartAndChecksCredentials) {
  json claims;
  Login("demo@dorvane.example", "segredo 1", &claims);
  std::string a = dir.Write("a.xml", "<NFe/>"), b = dir.Write("b.xml", "<cteProc/>");
  auto upload = [&](const std::string& hash, const std::string& pairing) {
    // Parts marked numbered get an index after their name, so the two "file-" parts arrive as
    // "file-0" and "file-1".
    http::MultipartBody body({{.name = "file-", .fileName = "a.xml", .contentType = "application/octet-stream", .path = a, .numbered = true},
                              {.name = "file-", .fileName = "b.xml", .contentType = "application/octet-stream", .path = b, .numbered = true},
                              {.name = "pairing_token", .value = pairing},
                              {.name = "mac", .value = "0a:1b:2c:3d:4e:5f"},
                              {.name = "hash", .value = hash}});
    // The Content-Type must come from the same body object as the source, because it names the
    // boundary that separates the parts.
    auto r = Do({.method = "POST", .url = srv->URL("/Services/daemon/process?version=6"),
                 .headers = {{"Content-Type", body.ContentType()}}, .source = body.Source()});
    // A refusal is also answered with HTTP status 200; the outcome is in the JSON fields Success
    // and Code.
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body);
  };
  // The pairing token is right and only the hash is wrong, so one good credential must not be
  // enough.
  json bad = upload("wrong", claims["pairingToken"]);
  EXPECT_EQ(bad["Success"], false);
  EXPECT_EQ(bad["Code"], 401);
  EXPECT_EQ(srv->State()["uploads"].size(), 0u);

  json ok = upload(claims["hash"], claims["pairingToken"]);
  EXPECT_EQ(ok["Success"], true) << ok.dump();
  json st = srv->State();
  // One request with two files gives two upload records, while the query string is kept on the
  // batch.
  ASSERT_EQ(st["uploads"].size(), 2u);
  EXPECT_EQ(st["uploads"][0]["part"], "file-0");
  EXPECT_EQ(st["uploads"][1]["part"], "file-1");
  EXPECT_EQ(st["uploads"][1]["fileName"], "b.xml");
  EXPECT_EQ(st["uploadBatches"][0]["query"], "version=6");
  // Files are stored below the data folder by account and then by the file name the client sent.
  std::ifstream in(dir.Join("data/uploads/demo@dorvane.example/b.xml"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<cteProc/>");

  // The account that may not upload gets the code 403.
  json vc;
  Login("view@dorvane.example", "segredo 2", &vc);
  EXPECT_EQ(upload(vc["hash"], vc["pairingToken"])["Code"], 403);
}

TEST_F(DevserverTest, DownloadQueueIsGzipBase64AndConfirmationEmptiesIt) {
  std::string tok = Login("demo@dorvane.example", "segredo 1");
  // With the first three arguments left empty the document still reaches the demo account, and its
  // folder comes out as "NFe".
  ASSERT_FALSE(srv->Enqueue("", "", "", "n1.xml", "<nfeProc>ç</nfeProc>").empty());
  auto r = Do({.url = srv->URL("/api/v1/download"), .headers = {{"Authorization-Token", tok}}});
  ASSERT_EQ(r.status, 200);
  json docs = json::parse(r.body)["Data"]["Documents"];
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0]["Folder"], "cte/2024");  // from the samples folder
  EXPECT_EQ(docs[0]["DocumentType"], "CTe");
  EXPECT_EQ(docs[1]["Folder"], "NFe");
  // The non-ASCII letter shows that the bytes survive compression and Base64 unchanged.
  EXPECT_EQ(Gunzip(DecodeB64(docs[1]["Content"])), "<nfeProc>ç</nfeProc>");

  // The outer braces are the array's elements and the next pair makes one object of name and value
  // pairs, so this is a list with a single confirmation.
  json confirm = json::array({{{"Key", docs[0]["Key"]}, {"FileName", "c1.xml"}, {"FilePath", "/d/cte/2024"}, {"Type", "CTe"}}});
  EXPECT_EQ(Do({.method = "POST", .url = srv->URL("/api/v2/download/remove"),
                .headers = {{"Authorization-Token", tok}, {"Content-Type", "application/json"}}, .body = confirm.dump()})
                .status,
            204);
  r = Do({.url = srv->URL("/api/v1/download"), .headers = {{"Authorization-Token", tok}}});
  docs = json::parse(r.body)["Data"]["Documents"];
  // Confirming one of two documents removes that one and leaves the other queued.
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["Filename"], "n1.xml");
  EXPECT_EQ(srv->State()["confirmed"][0]["FilePath"], "/d/cte/2024");

  std::string viewer = Login("view@dorvane.example", "segredo 2");
  // The token is valid but the account has no right to download, hence 403 and not 401.
  EXPECT_EQ(Do({.url = srv->URL("/api/v1/download"), .headers = {{"Authorization-Token", viewer}}}).status, 403);
}

TEST_F(DevserverTest, LogCollectorWantsBasicAuthentication) {
  std::string batch = R"([{"level":"INFO","message":"<b>hi</b>","extra":{},"error":""}])";
  http::Request req{.method = "POST", .url = srv->URL("/"), .headers = {{"Content-Type", "application/json"}}, .body = batch};
  EXPECT_EQ(Do(req).status, 401);
  // The user name is right here, so the refusal rests on the password.
  req.basicAuth = {{"daemon-client", "wrong"}};
  EXPECT_EQ(Do(req).status, 401);
  req.basicAuth = {{"daemon-client", dorvane::settings::kLogstashPassword}};
  EXPECT_EQ(Do(req).status, 200);
  // Three posts carried the same single record, but the two refused ones must not count.
  EXPECT_EQ(srv->State()["logRecords"], 1);
  // The page shows it, escaped.
  std::string page = Do({.url = srv->URL("/")}).body;
  EXPECT_NE(page.find("&lt;b&gt;hi&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<b>hi</b>"), std::string::npos);
}

TEST_F(DevserverTest, FaultSwitchPerEndpoint) {
  std::string tok = Login("demo@dorvane.example", "segredo 1");
  http::Request ping{.url = srv->URL("/api/v1/client/health-check"), .headers = {{"Authorization-Token", tok}}};
  struct Case {
    std::string mode;
    int status;  // 0: a transport failure
  } cases[] = {{"500", 500}, {"401", 401}, {"403", 403}, {"drop", 0}, {"slow", 204}};
  for (const auto& c : cases) {
    dev::Fault f;
    f.mode = c.mode;
    // The fault is used up by one request, which lets the loop ping again straight away and expect
    // 204.
    f.remaining = 1;
    // Short against the client's 5 s timeout, so "slow" ends in a normal 204 and not in a
    // transport failure.
    f.delayMs = 50;
    srv->SetFault(dev::Endpoint::Health, f);
    // Calls the client directly because Do would fail the test on the transport error that "drop"
    // is meant to cause.
    auto [resp, err] = client.Do(ping);
    if (c.status == 0) {
      EXPECT_TRUE(IsNetworkError(err)) << c.mode << ": " << err.Error();
    } else {
      EXPECT_EQ(resp.status, c.status) << c.mode;
    }
    // A fault for one request only: the next one is answered as usual.
    EXPECT_EQ(Do(ping).status, 204) << c.mode;
  }
  // Other endpoints are not touched by the health fault.
  srv->SetFault(dev::Endpoint::Health, {.mode = "500"});
  EXPECT_EQ(Do({.url = srv->URL("/api/v2/client/config"), .headers = {{"Authorization-Token", tok}}}).status, 200);
  EXPECT_EQ(Do(ping).status, 500);
  // Switches the fault off over HTTP, the way a user of the running server would, where the steps
  // above called SetFault in the process.
  EXPECT_EQ(Do({.method = "POST", .url = srv->URL("/admin/fault"), .headers = {{dev::kAdminHeader, "1"}},
                .body = R"({"endpoint":"health","mode":"off"})"})
                .status,
            200);
  EXPECT_EQ(Do(ping).status, 204);
}

// A browser page on another site can post to the stand-in without asking,
// and a name of its own made to resolve to 127.0.0.1 reads its answers:
// admin changes need a header only a preflight would allow, and every admin
// request a Host that names this machine.
TEST_F(DevserverTest, AdminRequestsRefuseWhatABrowserPageCouldSend) {
  // The POST cases share this valid body, so a 403 among them is owed to the headers and not to
  // the content.
  const std::string fault = R"({"endpoint":"health","mode":"500"})";
  const std::string port = std::to_string(srv->Port());
  struct Case {
    const char* name;
    std::string method, path;
    http::Headers headers;
    int status;
  } cases[] = {
      {"form post", "POST", "/admin/fault", {{"Content-Type", "text/plain"}}, 403},
      {"empty header", "POST", "/admin/fault", {{dev::kAdminHeader, ""}}, 403},
      {"rebound name", "POST", "/admin/fault", {{dev::kAdminHeader, "1"}, {"Host", "evil.example:" + port}}, 403},
      {"rebound state", "GET", "/admin/state", {{"Host", "evil.example:" + port}}, 403},
      {"rebound page", "GET", "/", {{"Host", "127.0.0.1.evil.example"}}, 403},
      {"state", "GET", "/admin/state", {}, 200},
      {"state by name", "GET", "/admin/state", {{"Host", "localhost:" + port}}, 200},
      {"page", "GET", "/", {}, 200},
      {"change", "POST", "/admin/fault", {{dev::kAdminHeader, "1"}}, 200},
  };
  // The cases share one server and the fault stays on once set, so the accepted change has to come
  // last: a later GET would find "500" where it expects "off".
  for (const auto& c : cases) {
    auto r = Do({.method = c.method, .url = srv->URL(c.path), .headers = c.headers,
                 .body = c.method == "POST" ? fault : ""});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // Only the last case may switch the fault on.
    EXPECT_EQ(srv->State()["faults"]["health"]["mode"], c.status == 200 && c.method == "POST" ? "500" : "off") << c.name;
  }
}

TEST(DevserverStart, RefusesAnAddressOutsideLoopback) {
  dorvane::testing::TempDir dir;
  auto start = [&](const std::string& host) {
    dev::Options opt;
    opt.host = host;
    opt.dataDir = dir.Path();
    opt.accounts = {{"a@b.example", "p"}};
    // The server is destroyed when the lambda returns, so the next host gets a new one on the same
    // data folder.
    dev::Server srv(opt);
    return srv.Start();
  };
  // An empty host must be refused as well, not read as a wish to listen on all interfaces.
  for (const char* host : {"0.0.0.0", ""}) {
    EXPECT_NE(start(host).find("loopback addresses only"), std::string::npos) << host;
  }
  for (const char* host : {"127.0.0.1", "localhost"}) EXPECT_EQ(start(host), "") << host;
}

// A name that starts like a loopback address but resolves elsewhere. The
// name is given its address in a private copy of /etc/hosts, in a child
// process with a mount namespace of its own, so no lookup leaves the machine.
TEST(DevserverStart, ResolvesTheNameAndRequiresLoopbackAddresses) {
  dorvane::testing::TempDir dir;
  const std::string hosts = dir.Write("hosts",
                                      "127.0.0.1 localhost\n"
                                      "10.1.2.3 127.0.0.1.evil.example\n"
                                      "127.0.0.1 stand-in.example\n");
  struct Case {
    const char* host;
    bool refused;
  } cases[] = {{"127.0.0.1.evil.example", true}, {"stand-in.example", false}};
  for (const auto& c : cases) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The mounts are made private before the bind mount; on a system that shares them, it would
      // otherwise spread to the parent's namespace and replace the machine's own /etc/hosts.
      // Status 77 tells the parent that the setup was not permitted.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(77);
      }
      dev::Options opt;
      opt.host = c.host;
      opt.dataDir = dir.Join("data");
      opt.accounts = {{"a@b.example", "p"}};
      dev::Server srv(opt);
      std::string err = srv.Start();
      // Stopped by hand because _exit runs no destructors. That also spares the folder, which the
      // parent still needs. The exit status is 0 for a start, 1 for the loopback refusal and 2 for
      // another error, which fails either case.
      srv.Stop();
      ::_exit(err.empty() ? 0 : err.find("loopback addresses only") != std::string::npos ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to read, so that must fail before the status
    // is used.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a private /etc/hosts";
    EXPECT_EQ(WEXITSTATUS(status), c.refused ? 1 : 0) << c.host;
  }
}

}  // namespace
