/*
 * Drives the login client against a local HTTP server and checks the form it sends, the response
 * it builds and the errors it reports. A test registers an answer, makes a call through a fresh
 * client, then looks at the result or at the requests the server recorded. A status code inside
 * the body decides whether a login succeeded, while unusable answers and transport failures come
 * back as errors.
 */
#include "impl/services/auth/auth.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "contract/contract.hpp"
#include "storage/statistic/statistic.hpp"
#include "support/http_server.hpp"
#include "support/signed_token.hpp"

namespace dorvane::impl::services::auth {

namespace api = dorvane::services::auth;
namespace {

using json = nlohmann::json;
using testing::Answer;
using namespace std::chrono_literals;

constexpr const char* kPath = dorvane::contract::kAuthenticate.path;
constexpr const char* kMac = "0a:1b:2c:3d:4e:5f";

// Walks the error chain from the outside in and returns the first code that is set, so a code
// buried under wrapping records is still found. An empty error, or a chain without codes, gives
// "".
std::string codeOf(const error& err) {
  for (const errors::Error* r = err.Record(); r; r = r->Err.Record()) {
    if (!r->Code.text.empty()) return r->Code.text;
  }
  return "";
}

class AuthClient : public ::testing::Test {
 protected:
  std::shared_ptr<api::Service> client(std::string url = "", util::Duration timeout = 5s) {
    // The address comes from a callback, so a fixed one keeps the expected form body the same on
    // any machine. An empty url stands for the test server.
    auto [c, err] = NewClient(url.empty() ? srv_.URL(kPath) : url, timeout, [] { return std::string(kMac); });
    EXPECT_FALSE(err) << err.Error();
    return c;
  }
  errors::Result<api::Response> login(int status, const std::string& body) {
    // The answer must be in place before the call, since the client sends its request inside
    // Authenticate.
    srv_.On("POST", kPath, Answer{status, body});
    return client()->Authenticate("ana@example.com", "pw");
  }
  testing::TestServer srv_;
};

TEST_F(AuthClient, SendsTheFormAndReadsAnAcceptedLogin) {
  std::string token = testing::CredentialsToken("h-9", "p-9");
  json body = {{"status", {{"code", 200}, {"message", "OK"}}},
               {"data",
                {{"token", token},
                 {"clientDetailLink", "https://portal/c/1"},
                 {"canDownload", true},
                 {"canUpload", false},
                 {"isNewPlansPackaging", true},
                 {"accountId", 9007199254740993LL},
                 {"accountantId", 7}}}};
  srv_.On("POST", kPath, Answer{200, body.dump()});
  auto [resp, err] = client()->Authenticate("ana maria@example.com", "p&w =");
  ASSERT_FALSE(err) << err.Error();

  api::Response want;
  want.Success = true;
  want.Message = "OK";
  // The MAC is the client's own, the next two values must be read out of the token's claims, and
  // the token itself is kept as received.
  want.Auth = {kMac, "h-9", "p-9", token};
  want.ClientDetailLink = "https://portal/c/1";
  want.CanDownload = true;
  want.IsNewPlansPackaging = true;
  // This is 2^53 + 1, which a double cannot hold: reading the number through floating point would
  // give 9007199254740992 and fail here.
  want.AccountID = 9007199254740993LL;
  want.AccountantID = 7;
  EXPECT_EQ(resp, want);

  auto reqs = srv_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // Form encoding turns a space into + and escapes the rest: "ana maria@" becomes ana+maria%40 and
  // "p&w =" becomes p%26w+%3D. Unescaped, the & would end the password field early.
  EXPECT_EQ(reqs[0].body, "email=ana+maria%40example.com&macAddress=0a%3A1b%3A2c%3A3d%3A4e%3A5f&password=p%26w+%3D");
  // Logging in is what yields the token, so this request must go out without that header.
  EXPECT_FALSE(reqs[0].HasHeader(dorvane::contract::kAuthorizationTokenHeader));
}

// The verdict follows status.code in the body in both directions: 200 under HTTP 401 is accepted,
// and 401 under HTTP 200 is refused. A refused login is a normal response with Success false, not
// an error.
TEST_F(AuthClient, SuccessIsTheBodysCodeNotTheHTTPStatus) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool success;
    std::string message;
    // Empty means the member was absent or null. An account id of 0 is a real value and must stay
    // distinct from that.
    std::optional<int64_t> accountId;
    bool canUpload;
  } cases[] = {
      {"no token", 200, R"({"Status":{"code":200},"Data":{"token":null,"canUpload":true}})", true, "", {}, true},
      {"refused", 401, R"({"status":{"code":401,"message":"Senha incorreta"}})", false, "Senha incorreta", {}, false},
      {"200 under 401", 401, R"({"status":{"code":200}})", true, "", {}, false},
      {"401 under 200", 200, R"({"status":{"code":401,"message":"no"}})", false, "no", {}, false},
      {"any case", 200, R"({"STATUS":{"Code":200,"MESSAGE":"m"},"DATA":{"CanUpload":true,"AccountId":0}})", true, "m", 0,
       true},
      {"null account", 200, R"({"status":{"code":200},"data":{"accountId":null}})", true, "", {}, false},
      {"unknown members", 200, R"({"status":{"code":200,"x":[1]},"data":{"extra":{}},"more":1})", true, "", {}, false},
  };
  for (const auto& c : cases) {
    auto [resp, err] = login(c.status, c.body);
    ASSERT_FALSE(err) << c.name << ": " << err.Error();
    EXPECT_EQ(resp.Success, c.success) << c.name;
    EXPECT_EQ(resp.Message, c.message) << c.name;
    EXPECT_EQ(resp.AccountID, c.accountId) << c.name;
    EXPECT_EQ(resp.CanUpload, c.canUpload) << c.name;
    // None of these bodies carries a token, so no part of the credentials may be filled in, not
    // even the MAC, and not even on success.
    EXPECT_EQ(resp.Auth, storage::config::Auth{}) << c.name;
  }
}

TEST_F(AuthClient, AnswersThatCannotBeUsedAreErrors) {
  auto rs256 = testing::SignToken({{"alg", "RS256"}}, {{"hash", "h"}, {"pairingToken", "p"}});
  // The expiry lies 60 seconds in the past, so the token is well formed and fails on its date.
  auto expired = testing::SignToken({{"alg", "HS256"}},
                                            {{"hash", "h"}, {"pairingToken", "p"}, {"exp", testing::UnixNow() - 60}});
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string text;  // the whole error text, or its start when it ends in '*'
    std::string code;
  } cases[] = {
      {"server error", 503, "down for maintenance",
       "auth.Authenticate: auth.authenticate: authentication request returned a HTTP status code error: 503 and content: "
       "down for maintenance",
       "API_REQUEST_ERROR"},
      {"not JSON", 400, "<html>bad</html>", "auth.Authenticate: auth.authenticate: auth.parseResponse: *", ""},
      {"wrong type", 200, R"({"status":{"code":"200"}})", "auth.Authenticate: auth.authenticate: auth.parseResponse: *",
       ""},
      {"account out of range", 200, R"({"status":{"code":200},"data":{"accountId":1e30}})",
       "auth.Authenticate: auth.authenticate: auth.parseResponse: *", ""},
      {"RS256 token", 200, R"({"status":{"code":200},"data":{"token":")" + rs256 + R"("}})",
       "auth.Authenticate: auth.authenticate: token.Unpack: unexpected signing method: RS256", ""},
      {"expired token", 200, R"({"status":{"code":200},"data":{"token":")" + expired + R"("}})",
       "auth.Authenticate: auth.authenticate: token is expired", ""},
  };
  for (const auto& c : cases) {
    auto [resp, err] = login(c.status, c.body);
    ASSERT_TRUE(err) << c.name;
    // rfind with position 0 matches at the start alone, which makes it a prefix test. The star is
    // cut off first; it marks texts whose tail is the decoder's own wording.
    if (c.text.back() == '*') {
      EXPECT_EQ(err.Error().rfind(c.text.substr(0, c.text.size() - 1), 0), 0u) << err.Error();
    } else {
      EXPECT_EQ(err.Error(), c.text) << c.name;
    }
    EXPECT_EQ(codeOf(err), c.code) << c.name;
    // A failure must not leak a half-read response, for example Success already set from a code of
    // 200 before the token was rejected.
    EXPECT_EQ(resp, api::Response{}) << c.name;
  }
  // A body that is not JSON is quoted after the decoder's message.
  auto [resp, err] = login(400, "<html>bad</html>");
  EXPECT_NE(err.Error().find(": failed to unmarshal http response: <html>bad</html>"), std::string::npos)
      << err.Error();
}

TEST_F(AuthClient, TransportFailuresAreNetworkErrors) {
  testing::RawServer reset(testing::RawServer::Mode::Reset);
  // This case ends through the client's timeout, so the 300ms passed below bounds how long the
  // test waits.
  testing::RawServer hang(testing::RawServer::Mode::Hang);
  std::string closed = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + kPath;
  for (const std::string& url : {closed, reset.URL(kPath), hang.URL(kPath)}) {
    auto [resp, err] = client(url, 300ms)->Authenticate("ana@example.com", "pw");
    ASSERT_TRUE(err) << url;
    EXPECT_EQ(codeOf(err), "NO_INTERNET_CONN_ERROR") << url;
    EXPECT_TRUE(storage::statistic::IsNetworkError(err)) << url;
    EXPECT_EQ(err.Error().rfind("auth.Authenticate: auth.authenticate: ", 0), 0u) << err.Error();
    // The password was part of the request, and error texts may end up in logs, so it must not be
    // quoted in them.
    EXPECT_EQ(err.Error().find("pw"), std::string::npos);
  }
}

TEST(AuthNewClient, RefusesMissingOrBrokenEndpoints) {
  // The missing URL has a fixed text. The broken ones below need just an error and a null client,
  // whatever the wording.
  EXPECT_EQ(NewClient("", 1s).err.Error(), "empty base URL");
  for (const char* bad : {"ftp://127.0.0.1/x", "not a url", "http://"}) {
    auto [c, err] = NewClient(bad, 1s);
    EXPECT_TRUE(err) << bad;
    EXPECT_FALSE(c) << bad;
  }
}

}  // namespace
}  // namespace dorvane::impl::services::auth
