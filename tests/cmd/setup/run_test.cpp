/*
 * Runs the setup program from its arguments to the config.json it writes, with a loopback server
 * answering the login. The fixture's run hands text input, output streams and a password reader to
 * setup::run through a console object, and the tests compare the exit status, the messages, the
 * recorded requests and the file. The status is 0 on success, 1 when a step fails and 2 on a usage
 * error. The working directory and the environment belong to the process, so tests and fixture
 * undo their changes to them.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/setup/setup.hpp"
#include "contract/contract.hpp"
#include "storage/config/json.hpp"
#include "support/http_server.hpp"
#include "support/signed_token.hpp"
#include "support/temp_dir.hpp"
#include "platform/platform.hpp"

namespace dorvane::cmd::setup {
namespace {

namespace fs = std::filesystem;
namespace config = storage::config;
using json = nlohmann::json;
using testing::Answer;
using testing::RecordedRequest;

constexpr const char* kPath = dorvane::contract::kAuthenticate.path;
constexpr const char* kPassword = "s3cret Pw";

// The answer to a successful login. The hash and pairing token travel inside the signed token,
// from where they reach the configuration; the null accountantId must end up as no value. The
// outer keys are capitalised here and lower-case in the answers written out below, and the program
// reads both.
std::string accepted(const std::string& hash = "h-1") {
  return json{{"Status", {{"code", 200}, {"message", "OK"}}},
              {"Data",
               {{"token", testing::CredentialsToken(hash, "pair-1")},
                {"clientDetailLink", "https://portal.example/c/42"},
                {"canDownload", true},
                {"canUpload", true},
                {"isNewPlansPackaging", true},
                {"accountId", 42},
                {"accountantId", nullptr}}}}
      .dump();
}

// Runs the program inside a working directory of its own, with the root
// directory below it, against a loopback authentication server.
class SetupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The directory must exist before it can become the current one. "root" is only named, not
    // created.
    fs::create_directories(dir_ / "cwd");
    fs::current_path(dir_ / "cwd");
    dorvane::platform::SetEnv("DORVANE_ROOT", testing::U8Text(dir_ / "root").c_str());
  }
  void TearDown() override {
    dorvane::platform::SetEnv("DORVANE_ROOT", std::nullopt);
    // Leaves the temporary directory before tmp_ is destroyed, since some systems refuse to remove
    // the current directory of a process.
    fs::current_path(old_);
  }
  std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
  std::vector<std::string> automation(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"-non-interactive", "-email",         "ana@example.com",  "-password",
                                     kPassword,          "-upload-dir",    path("up"),         "-download-dir",
                                     path("down"),       "-data-dir",      path("data"),       "-config-dir",
                                     path("cfg"),        "-auth-endpoint", srv_.URL(kPath)};
    // The extra arguments come last because the later of two equal options wins; tests use this to
    // replace a folder or the endpoint.
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Each call starts with fresh streams, so out_ and err_ hold the text of the latest run only.
  int run(const std::vector<std::string>& args, const std::string& input = "", PasswordReader reader = {}) {
    in_.str(input);
    // str does not reset the state flags: without this, an end of input reached in one run would
    // make the next one read nothing.
    in_.clear();
    out_.str("");
    err_.str("");
    console c{in_, out_, err_, reader, terminal_};
    // Qualified because the member function of the same name hides the program's run.
    return setup::run(args, c);
  }
  // The automation arguments without the -password option.
  std::vector<std::string> withoutPassword(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = automation(std::move(extra));
    auto it = std::find(args.begin(), args.end(), "-password");
    // Takes out the option and the value behind it. automation includes the option each time, so
    // the search cannot come up empty.
    args.erase(it, it + 2);
    return args;
  }
  static std::string slurp(const std::string& p) {
    // A file that cannot be opened gives an empty string rather than an error.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The failure line: local date and time, a blank, the text.
  static std::string failureText(const std::string& err) {
    std::smatch m;
    static const std::regex line(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)\n$)");
    // The whole text has to be one such line: "." does not match a line break, so further output
    // also ends here. The marker then shows the real text in the failed comparison.
    if (!std::regex_match(err, m, line)) return "<not a failure line: " + err + ">";
    return m[1];
  }

  testing::TestServer srv_;
  testing::TempDir tmp_;
  // dir_ is initialised from tmp_ and so must stay declared after it.
  fs::path old_, dir_ = tmp_.Path();
  std::istringstream in_;
  std::ostringstream out_, err_;
  bool terminal_ = false;
};

TEST_F(SetupRun, AutomationWritesTheServicesConfigFile) {
  srv_.On("POST", kPath, Answer{200, accepted()});
  dorvane::platform::SetEnv("UPLOAD_INTERVAL", "45s");
  int status = run(automation());
  // Cleared before the ASSERT, which would otherwise leave the test with the variable still set
  // for those that follow.
  dorvane::platform::SetEnv("UPLOAD_INTERVAL", std::nullopt);
  ASSERT_EQ(status, 0) << err_.str();
  std::string file = path("data/config.json");
  EXPECT_EQ(out_.str(), "Autenticando...\n✓ Autenticação realizada com sucesso\nSalvando configuração...\n"
                        "✓ Configuração salva em: " + file + "\n✓ Configuração concluída com sucesso!\n");
  EXPECT_EQ(err_.str(), "");
  for (const auto& d : {"up", "down", "cfg", "data"}) EXPECT_TRUE(fs::is_directory(path(d))) << d;

  auto reqs = srv_.Requests();
  // A successful setup sends two login requests. Later tests count on this when they expect two
  // more requests for each run that succeeds.
  ASSERT_EQ(reqs.size(), 2u);
  auto form = reqs[1].Form();
  ASSERT_EQ(form.size(), 3u);
  // The form is read by position: entry 1 holds the address that the file stores as Mac, entry 2
  // the password.
  EXPECT_EQ(form[2], std::make_pair(std::string("password"), std::string(kPassword)));

  std::string text = slurp(file);
#ifndef _WIN32  // mode bits
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the file, which holds the login token. The mask drops the
  // bits for the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(text.rfind("{\n  \"ConfigChecker\": {\n    \"Interval\": 14400000000000,", 0), 0u) << text.substr(0, 80);
  // The file ends with the closing brace, without a line break.
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  // Not even a key with this word may appear, so the password cannot be there under another value
  // either.
  EXPECT_EQ(text.find("Password"), std::string::npos);

  config::Config cfg;
  ASSERT_FALSE(config::FromJSON(text, cfg));
  EXPECT_TRUE(cfg.Authenticated);
  EXPECT_EQ(cfg.Authentication.Mac, form[1].second);
  EXPECT_EQ(cfg.Authentication.Hash, "h-1");
  EXPECT_EQ(cfg.Authentication.PairingToken, "pair-1");
  EXPECT_TRUE(cfg.Authentication.AuthToken.has_value());
  EXPECT_EQ(cfg.Authentication.AccountID, 42);
  EXPECT_FALSE(cfg.Authentication.AccountantID.has_value());
  // The endpoint given as an option serves the requests of this run only; the file keeps the
  // default one, not the loopback address.
  EXPECT_EQ(cfg.Authentication.Endpoint, config::NewConfig().Authentication.Endpoint);
  EXPECT_EQ(cfg.Upload.Folders, std::vector<std::string>{path("up")});
  EXPECT_TRUE(cfg.Upload.CanUpload);
  // The interval comes from the environment variable set for the run, so such settings are written
  // into the file.
  EXPECT_EQ(cfg.Upload.Interval, std::chrono::seconds(45));
  EXPECT_EQ(cfg.Download.Folder, path("down"));
  EXPECT_TRUE(cfg.Download.CanDownload);
  EXPECT_EQ(cfg.Client.WebDetailLink, "https://portal.example/c/42");
  EXPECT_EQ(cfg.Client.UserEmail, "ana@example.com");
  EXPECT_TRUE(cfg.IsNewPlansPackaging);
  // The configuration directory is created, but config.json goes into the data directory.
  EXPECT_TRUE(fs::is_empty(path("cfg")));
}

// The service resolves relative folders against its root, not against the
// folder setup ran in: setup writes and checks them as absolute paths.
TEST_F(SetupRun, RelativeFoldersAreWrittenAbsolute) {
  srv_.On("POST", kPath, Answer{200, accepted()});
  // These options repeat those from automation and replace them. "./in//" must lose its dot and
  // slashes and become cwd/in, and "../cfg" leads from cwd up to dir_/cfg.
  auto args = automation({"-upload-dir", "docs/up", "-download-dir", "./in//", "-data-dir", "data",
                          "-config-dir", "../cfg"});
  ASSERT_EQ(run(args), 0) << err_.str();
  // Asked from the process rather than built from dir_, because the system may report the
  // directory with links resolved.
  const fs::path cwd = fs::current_path();
  config::Config cfg;
  ASSERT_FALSE(config::FromJSON(slurp((cwd / "data/config.json").string()), cfg));
  EXPECT_EQ(cfg.Upload.Folders, std::vector<std::string>{(cwd / "docs/up").string()});
  EXPECT_EQ(cfg.Download.Folder, (cwd / "in").string());
  EXPECT_NE(out_.str().find("✓ Configuração salva em: " + (cwd / "data/config.json").string() + "\n"),
            std::string::npos)
      << out_.str();
  for (const auto& d : {cwd / "docs/up", cwd / "in", dir_ / "cfg"}) EXPECT_TRUE(fs::is_directory(d)) << d;
}

// The password can stay out of the process list: the first line of
// standard input, or an environment variable.
TEST_F(SetupRun, ThePasswordFromStandardInputOrTheEnvironment) {
  srv_.On("POST", kPath, Answer{200, accepted()});
  // Standard input wins over the variable, and the option wins over it too. Only the line break is
  // cut off, "\n" as well as "\r\n": " a b " reaches the server with its blanks.
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string input;
    const char* env;  // DORVANE_PASSWORD, or null
    bool terminal;
    bool withOption;
    int status;
    std::string sent;  // the password the server got, or the failure text
  } cases[] = {
      {"stdin", {"-password-stdin"}, std::string(kPassword) + "\nnext line\n", nullptr, false, false, 0, kPassword},
      {"stdin CRLF", {"-password-stdin"}, std::string(kPassword) + "\r\n", nullptr, false, false, 0, kPassword},
      {"stdin without line break", {"-password-stdin"}, " a b ", nullptr, false, false, 0, " a b "},
      {"stdin over env", {"-password-stdin"}, "from stdin\n", "from env", false, false, 0, "from stdin"},
      {"env", {}, "", kPassword, false, false, 0, kPassword},
      {"option over env", {}, "", "from env", false, true, 0, kPassword},
      {"stdin empty", {"-password-stdin"}, "", nullptr, false, false, 1, "senha é obrigatória"},
      {"stdin a terminal", {"-password-stdin"}, std::string(kPassword) + "\n", nullptr, true, false, 1,
       "-password-stdin: a entrada padrão é um terminal; use o modo interativo para digitar a senha"},
  };
  for (const auto& c : cases) {
    if (c.env) dorvane::platform::SetEnv("DORVANE_PASSWORD", c.env);
    terminal_ = c.terminal;
    // The server keeps its requests across the cases, so each case counts from here: two more on
    // success, none on failure, since a missing password is noticed before anything is sent.
    size_t before = srv_.Requests().size();
    int status = run(c.withOption ? automation(c.extra) : withoutPassword(c.extra), c.input);
    dorvane::platform::SetEnv("DORVANE_PASSWORD", std::nullopt);
    ASSERT_EQ(status, c.status) << c.name << ": " << err_.str();
    if (c.status == 0) {
      auto reqs = srv_.Requests();
      ASSERT_EQ(reqs.size(), before + 2) << c.name;
      EXPECT_EQ(reqs.back().Form()[2].second, c.sent) << c.name;
    } else {
      EXPECT_EQ(failureText(err_.str()), c.sent) << c.name;
      EXPECT_EQ(srv_.Requests().size(), before) << c.name;
    }
  }
  // The last case left this set, and the run below uses it again.
  terminal_ = false;

  // Both ways of giving it at once is a usage error.
  EXPECT_EQ(run(automation({"-password-stdin"}), "x\n"), 2);
  EXPECT_EQ(err_.str().rfind("-password e -password-stdin não podem ser usados juntos\n", 0), 0u) << err_.str();
  EXPECT_NE(err_.str().find("-password-stdin"), std::string::npos);
}

TEST_F(SetupRun, ASecondLoginWithoutCredentialsLeavesTheOldFile) {
  // Each case lets the first login succeed and gives its answer to the second request; an empty
  // answer stands for a 502.
  struct Case {
    const char* name;
    std::string second;
    std::string text;
  } cases[] = {
      {"refused", R"({"status":{"code":401,"message":"Conta bloqueada"}})", "autenticação falhou: Conta bloqueada"},
      {"no token", R"({"status":{"code":200,"message":"OK"},"data":{"canUpload":true}})",
       "autenticação falhou: o servidor não enviou as credenciais do cliente"},
      {"server error", "", "erro ao obter token: auth.Authenticate: auth.authenticate: authentication request *"},
  };
  fs::create_directories(path("data"));
  // Stands for the result of an earlier setup. It must survive each case byte for byte, which
  // shows that nothing is written until both requests have succeeded.
  std::ofstream(path("data/config.json")) << "{\"earlier\": true}";
  for (const auto& c : cases) {
    // The server keeps the handler beyond this round of the loop, so the counter is shared and the
    // answer is copied. It is atomic because requests may be handled on another thread.
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::string second = c.second;
    srv_.On("POST", kPath, [calls, second](const RecordedRequest&) {
      if ((*calls)++ == 0) return Answer{200, accepted()};
      return second.empty() ? Answer{502, "bad gateway"} : Answer{200, second};
    });
    EXPECT_EQ(run(automation()), 1) << c.name;
    std::string text = failureText(err_.str());
    // A "*" at the end of the expected text means that only the part before it has to match, as
    // the rest depends on the connection error.
    if (c.text.back() == '*') {
      EXPECT_EQ(text.rfind(c.text.substr(0, c.text.size() - 1), 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
    EXPECT_EQ(out_.str().find("Configuração concluída"), std::string::npos);
    EXPECT_EQ(slurp(path("data/config.json")), "{\"earlier\": true}") << c.name;
  }
}

TEST_F(SetupRun, FailuresEndTheProgramWithTheirStatus) {
  // A well-formed token with a signing method the program refuses. It fails the first login, whose
  // message starts with "falha na autenticação"; an error in the second one starts with "erro ao
  // obter token".
  auto rs256 = testing::SignToken({{"alg", "RS256"}}, {{"hash", "h"}, {"pairingToken", "p"}});
  srv_.On("POST", kPath, Answer{200, R"({"status":{"code":200},"data":{"token":")" + rs256 + R"("}})"});
  EXPECT_EQ(run(automation()), 1);
  EXPECT_EQ(failureText(err_.str()),
            "falha na autenticação: auth.Authenticate: auth.authenticate: token.Unpack: unexpected signing method: RS256");
  EXPECT_EQ(out_.str(), "Autenticando...\n");
  EXPECT_FALSE(fs::exists(path("data/config.json")));

  // The HTTP status is 200 here too: the code inside the body decides whether the login was
  // accepted.
  srv_.On("POST", kPath, Answer{200, R"({"status":{"code":403,"message":"Acesso negado"}})"});
  EXPECT_EQ(run(automation()), 1);
  EXPECT_EQ(failureText(err_.str()), "autenticação falhou: Acesso negado");

  srv_.On("POST", kPath, Answer{200, accepted()});
  size_t before = srv_.Requests().size();
  // The missing address is noticed before the first line of output and before any request.
  EXPECT_EQ(run({"-non-interactive", "-password", "x"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(failureText(err_.str()), "email é obrigatório");
  EXPECT_EQ(run(automation({"extra", "-bogus"})), 0);  // after the first non-option nothing is read
  EXPECT_EQ(run({"-bogus"}), 2);
  EXPECT_EQ(err_.str().rfind("flag provided but not defined: -bogus\n", 0), 0u);
  // Help that was asked for counts as success and goes to standard output; the complaint about an
  // unknown option goes to the error stream.
  EXPECT_EQ(run({"-h"}), 0);
  EXPECT_NE(out_.str().find("-auth-endpoint"), std::string::npos);
  EXPECT_EQ(run(automation({"-auth-endpoint", ""})), 1);
  EXPECT_EQ(failureText(err_.str()), "empty base URL");
  // Of the runs since before was taken, only the one with "extra" reached the server, with its two
  // requests.
  EXPECT_EQ(srv_.Requests().size(), before + 2);

  // A broken configuration file in the working directory: the listing of
  // the loader's fields, then its fatal line; config.json stays as it was.
  std::ofstream("config.json") << "{broken";
  // The file exists by now, written by the run with "extra" above.
  std::string old = slurp(path("data/config.json"));
  EXPECT_EQ(run(automation()), 1);
  EXPECT_NE(out_.str().find("UPLOAD_INTERVAL"), std::string::npos);
  EXPECT_NE(err_.str().find("level=fatal msg=\"Failed to setup config\""), std::string::npos);
  EXPECT_EQ(slurp(path("data/config.json")), old);
}

TEST_F(SetupRun, TheDialogueAsksForWhatTheOptionsLeftOpen) {
  srv_.On("POST", kPath, Answer{200, accepted()});
  std::string up = path("up"), down = path("down");
  // Leaves out the address, the password and the download folder, and also -non-interactive, so
  // the program asks.
  std::vector<std::string> common = {"-upload-dir", up, "-data-dir", path("data"), "-config-dir", path("cfg"),
                                     "-auth-endpoint", srv_.URL(kPath)};
  std::string typed;
  // Captures typed by reference: assigning to it changes what the next question for a password
  // returns.
  PasswordReader reader = [&typed]() -> errors::Result<std::string> { return {typed, {}}; };

  // Nothing given: every question, answers trimmed, an empty answer keeps
  // the folder in brackets; the last answer needs no line break.
  typed = "  pass word \t";
  std::string downDefault = (fs::path(dir_ / "root") / "download").string();
  // The input holds three answers: the address, an empty line for the upload folder and the
  // download folder. The password comes from the reader and takes no line of it.
  ASSERT_EQ(run(common, "  ana@example.com \n\n" + down, reader), 0) << err_.str();
  // Typed answers are not echoed into out_, so most prompts stand next to each other. The breaks
  // after the password and after the last folder are written by the program itself.
  EXPECT_EQ(out_.str().rfind("=== Configuração do Dorvane ===\n\nEmail: Senha: \nPasta de Upload [" + up +
                                 "]: Pasta de Download [" + downDefault + "]: \nAutenticando...\n",
                             0),
            0u)
      << out_.str();
  // Blanks around a typed password are cut off, the one inside stays.
  EXPECT_EQ(srv_.Requests().back().Form()[2].second, "pass word");
  config::Config cfg;
  ASSERT_FALSE(config::FromJSON(slurp(path("data/config.json")), cfg));
  EXPECT_EQ(cfg.Download.Folder, down);
  EXPECT_EQ(cfg.Upload.Folders, std::vector<std::string>{up});

  // E-mail and password given: the address is shown, only the folders are
  // asked, and the password is used exactly as given.
  auto withAccount = common;
  withAccount.insert(withAccount.end(), {"-email", "ana@example.com", "-password", " exact "});
  // Fails the test if the program asks for a password although one was given.
  PasswordReader never = []() -> errors::Result<std::string> {
    ADD_FAILURE() << "password asked for";
    return {};
  };
  // With no input at all the folder questions still succeed: the end of input counts as an empty
  // answer and keeps the folders shown.
  ASSERT_EQ(run(withAccount, "", never), 0) << err_.str();
  EXPECT_EQ(out_.str().rfind("=== Configuração do Dorvane ===\n\nEmail: ana@example.com\nPasta de Upload", 0), 0u);
  EXPECT_EQ(srv_.Requests().back().Form()[2].second, " exact ");

  // The console cannot give the password.
  PasswordReader broken = []() -> errors::Result<std::string> {
    return {{}, errors::New("inappropriate ioctl for device")};
  };
  // The reader's error ends the run with status 1, and its text follows the program's message.
  EXPECT_EQ(run(common, "ana@example.com\n", broken), 1);
  EXPECT_EQ(failureText(err_.str()), "Erro ao ler senha:inappropriate ioctl for device");
}

}  // namespace
}  // namespace dorvane::cmd::setup
