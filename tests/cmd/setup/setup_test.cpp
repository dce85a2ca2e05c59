/*
 * Runs the setup command's option parsing, address check, account and folder validation, and file
 * replacement. The flag and email tests stay in memory; the SetupFolders tests work on a real
 * temporary folder, start from goodValues(), then spoil a field or plant an obstacle and compare
 * the text of the error validate returns. That text depends on order: the email is judged first,
 * then the password, then the folders with the data folder last, and the first failure ends the
 * run. A result that converts to true is an error, so EXPECT_FALSE on a call means it succeeded.
 */
#include "cmd/setup/setup.hpp"

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/unprivileged.hpp"
#endif

namespace dorvane::cmd::setup {
namespace {

namespace fs = std::filesystem;

class SetupFolders : public ::testing::Test {
 protected:
  std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
  // Builds paths only. None of these folders exists until validate creates it, which is what lets
  // a test conclude from an empty dir_ that a refused account left the disk alone.
  values goodValues() const {
    values v;
    v.email = "ana@example.com.br";
    v.password = "pw";
    v.uploadDir = path("up");
    v.downloadDir = path("down");
    v.configDir = path("cfg");
    v.dataDir = path("data");
    return v;
  }
  // Binary mode keeps the bytes as written. A file that cannot be opened reads as "", so comparing
  // against non-empty text also proves the file is still there.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay declared before dir_, whose initialiser reads it: members are built in declaration
  // order.
  testing::TempDir tmp_;
  fs::path dir_ = tmp_.Path();
};

TEST(SetupFlags, ParsesOptionsTheUsualWays) {
  std::ostringstream out, err;
  // One call covers both dash styles, a value after "=" and a value in the next argument. The "--"
  // ends the options, so "-data-dir=x" behind it is ignored and dataDir keeps its default, the
  // base folder "/root" itself.
  auto r = parseFlags({"-email", "a@b.co", "--password=p w", "-non-interactive", "-upload-dir=/u", "--", "-data-dir=x"},
                      "/root", out, err);
  ASSERT_FALSE(r.exitStatus);
  EXPECT_EQ(r.v.email, "a@b.co");
  EXPECT_EQ(r.v.password, "p w");
  EXPECT_TRUE(r.v.nonInteractive);
  EXPECT_EQ(r.v.uploadDir, "/u");
  EXPECT_EQ(r.v.downloadDir, "/root/download");
  EXPECT_EQ(r.v.configDir, "/root/config");
  EXPECT_EQ(r.v.dataDir, "/root");
  // The expected ending is 27 characters long; a change to that path must change the 27 as well.
  EXPECT_EQ(r.v.authEndpoint.substr(r.v.authEndpoint.size() - 27), "/api/v1/client/authenticate");

  // Parsing stops at the first argument that is not an option.
  r = parseFlags({"-email=x@y.zz", "extra", "-password", "p"}, "/root", out, err);
  EXPECT_EQ(r.v.email, "x@y.zz");
  EXPECT_EQ(r.v.password, "");
  // A boolean takes its value only through "=", while "-email" consumes the next argument whatever
  // it looks like, so "-weird" becomes the address and not an unknown option.
  r = parseFlags({"-non-interactive=false", "-email", "-weird"}, "/root", out, err);
  EXPECT_FALSE(r.v.nonInteractive);
  EXPECT_EQ(r.v.email, "-weird");
  EXPECT_TRUE(out.str().empty() && err.str().empty());
}

TEST(SetupFlags, HelpAndBadOptionsEndTheProgram) {
  // Help ends with status 0 and prints to out; a mistake ends with 2 and prints to err. An empty
  // message is found at position 0 of any text, so the two help rows check only the listing below.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-email"}, 2, "flag needs an argument: -email"},
      {{"-non-interactive=maybe"}, 2, "invalid boolean value \"maybe\" for -non-interactive: parse error"},
      {{"---x"}, 2, "bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    auto r = parseFlags(c.args, "/srv/dv", out, err);
    ASSERT_TRUE(r.exitStatus) << c.args[0];
    EXPECT_EQ(*r.exitStatus, c.status) << c.args[0];
    // str() returns a temporary; binding it to a const reference keeps it alive to the end of the
    // loop body.
    const std::string& listing = c.status == 0 ? out.str() : err.str();
    EXPECT_EQ(listing.find(c.message), 0u) << listing;
    for (const char* text : {"-email", "Email para autenticação", "-non-interactive",
                             "Modo não-interativo (para automação)", "Diretório de configuração", "/srv/dv/upload",
                             "Endpoint de autenticação"}) {
      EXPECT_NE(listing.find(text), std::string::npos) << text;
    }
  }
}

TEST(SetupEmail, WholeTextMustBeAnAddress) {
  for (const char* good : {"a@b.co", "first.last+tag%x_y-z@mail.example.com.br", "A1@x-y.ORG", "a@b.c.de"}) {
    EXPECT_TRUE(isValidEmail(good)) << good;
  }
  for (const char* bad : {"", "ab.co", "a@b.c", "a b@c.com", "a@b .com", "a@@b.com", "@b.com", "a@.com", "a@b.co1",
                          "a@bcom", "a@b.com ", "ção@b.com", "a@b.co\n", "a@b_c.com"}) {
    EXPECT_FALSE(isValidEmail(bad)) << bad;
  }
}

TEST_F(SetupFolders, ChecksTheAccountBeforeTouchingAnyFolder) {
  // The second row has two faults, a malformed address and an empty password, and expects the
  // address to be the one reported.
  struct Case {
    std::string email, password, text;
  } cases[] = {
      {"", "pw", "email é obrigatório"},
      {"no-at-sign", "", "formato de email inválido: no-at-sign"},
      {"a@b.c", "pw", "formato de email inválido: a@b.c"},
      {"ana@example.com", "", "senha é obrigatória"},
  };
  for (const auto& c : cases) {
    values v = goodValues();
    v.email = c.email;
    v.password = c.password;
    EXPECT_EQ(validate(v).Error(), c.text);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SetupFolders, CreatesEveryFolderAndLeavesNoProbeBehind) {
  values v = goodValues();
  v.uploadDir = path("deep/er/up");
#ifdef _WIN32
  error err = validate(v);
#else
  // The umask belongs to the whole process, so it is cleared just around the call and put back
  // before any assertion can leave the test.
  mode_t oldMask = ::umask(0);
  error err = validate(v);
  ::umask(oldMask);
#endif
  ASSERT_FALSE(err) << err.Error();
  for (const auto& p : {v.uploadDir, v.downloadDir, v.configDir, v.dataDir}) {
    ASSERT_TRUE(fs::is_directory(p)) << p;
    EXPECT_FALSE(fs::exists(fs::path(p) / ".daemon-test"));
  }
#ifndef _WIN32  // mode bits and the umask
  // Created folders (parents too) are 0755 even under a permissive umask.
  for (const auto& p : {path("deep"), v.uploadDir}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // With the umask at 0 nothing is masked off, so 0755 can only come from the mode the code
    // asked for. The mask 07777 also catches a stray setuid, setgid or sticky bit.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
#endif
  // A file that already has the probe's name is someone's: it is neither
  // cut nor removed, and the folder is reported as not probed.
  const std::string probe = (fs::path(v.dataDir) / ".daemon-test").string();
  std::ofstream(probe) << "old";
  // The other three folders already exist by now and pass a second time, so validating again is
  // harmless and the error comes from the data folder alone.
  EXPECT_EQ(validate(v).Error(), "sem permissão para pasta de dados (" + v.dataDir +
                                     "): não é possível testar a escrita: o arquivo " + probe +
                                     " já existe (remova-o e tente de novo)");
  EXPECT_EQ(slurp(probe), "old");
}

TEST_F(SetupFolders, FailureLinesNameTheFolderAndTheCause) {
  values v = goodValues();
  std::ofstream(path("data")) << "a file";
  EXPECT_EQ(validate(v).Error(), "erro ao criar pasta de dados (" + v.dataDir + "): " + v.dataDir +
                                     " existe mas não é um diretório");
  // Folders before the failing one stay created.
  EXPECT_TRUE(fs::is_directory(v.configDir));

  // The data path is still a file here, so the data folder would fail too; the download folder is
  // reached first and gives the error.
  v = goodValues();
  v.downloadDir = path("data/sub");
  // rfind with position 0 is a "starts with" test. What follows the prefix is the system's own
  // wording, which differs between platforms.
  EXPECT_EQ(validate(v).Error().rfind("erro ao criar pasta de download (" + v.downloadDir + "): stat ", 0), 0u);

  v = goodValues();
  v.uploadDir = "";
  EXPECT_EQ(validate(v).Error().rfind("erro ao criar pasta de upload (): mkdir", 0), 0u);
}

#ifndef _WIN32  // a folder's mode bits refuse the write; Windows folders have none
TEST_F(SetupFolders, AFolderWithoutWritePermissionIsRefused) {
  values v = goodValues();
  fs::create_directories(v.downloadDir);
  // Read and search without write: the folder counts as existing, so creation succeeds and the
  // failure comes from the write probe.
  fs::permissions(v.downloadDir, fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores mode bits, so the privilege has to be dropped while validate runs. The object
  // must stay in scope until then, and the test is skipped where dropping fails.
  testing::FilePermissionsBind unprivileged;
  if (!unprivileged.Active()) GTEST_SKIP() << "cannot drop file capabilities";
  std::string text = validate(v).Error();
  EXPECT_EQ(text.rfind("sem permissão para pasta de download (" + v.downloadDir + "): sem permissão de escrita: open ", 0),
            0u)
      << text;
}
#endif

#ifndef _WIN32  // creating a symbolic link needs a privilege on Windows
TEST_F(SetupFolders, TheWriteProbeNeverFollowsALinkAtItsName) {
  values v = goodValues();
  fs::create_directories(v.uploadDir);
  std::ofstream(path("precious")) << "keep me";
  fs::create_symlink(path("precious"), fs::path(v.uploadDir) / ".daemon-test");
  std::string text = validate(v).Error();
  EXPECT_EQ(text, "sem permissão para pasta de upload (" + v.uploadDir + "): não é possível testar a escrita: o arquivo " +
                      (fs::path(v.uploadDir) / ".daemon-test").string() + " já existe (remova-o e tente de novo)");
  EXPECT_EQ(slurp(path("precious")), "keep me");
  EXPECT_TRUE(fs::is_symlink(fs::path(v.uploadDir) / ".daemon-test"));
  // A link to a name that does not exist yet must not create it either.
  fs::remove(fs::path(v.uploadDir) / ".daemon-test");
  // Now the link dangles. Opening it with plain create semantics would follow it and make
  // "planted", so an existence check on the target alone would not be enough.
  fs::create_symlink(path("planted"), fs::path(v.uploadDir) / ".daemon-test");
  EXPECT_TRUE(checkFolderPermissions(v.uploadDir));
  EXPECT_FALSE(fs::exists(path("planted")));
}
#endif

TEST_F(SetupFolders, ReplaceFileSwapsInACompleteOwnerOnlyFile) {
  std::string target = path("config.json");
  // The old text is longer than the new one, so overwriting in place without truncation would
  // leave a visible tail.
  std::ofstream(target) << "old content that is longer";
#ifndef _WIN32  // mode bits
  ::chmod(target.c_str(), 0644);
#endif
  ASSERT_FALSE(replaceFile(target, "{\n  \"a\": 1\n}", 0600));
  EXPECT_EQ(slurp(target), "{\n  \"a\": 1\n}");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The old file was 0644; the new one takes the mode passed in and does not inherit.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  std::ofstream(path("elsewhere")) << "untouched";
#ifndef _WIN32  // creating a symbolic link needs a privilege on Windows
  // A link at the name is replaced, never written through.
  fs::remove(target);
  fs::create_symlink(path("elsewhere"), target);
  ASSERT_FALSE(replaceFile(target, "new", 0600));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(slurp(path("elsewhere")), "untouched");
#endif

  // A folder in the way: the old entry stays and no temporary file is left.
  fs::create_directory(path("dir.json"));
  // Reports whether a new file was made before the failure: true when only the swap over the
  // folder fails, false when the parent folder is missing. The second call starts with it true, so
  // the false there must have been written by replaceFile.
  bool created = false;
  EXPECT_TRUE(replaceFile(path("dir.json"), "x", 0600, &created));
  EXPECT_TRUE(created);
  EXPECT_TRUE(replaceFile(path("missing/config.json"), "x", 0600, &created));
  EXPECT_FALSE(created);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 3u);  // config.json, elsewhere, dir.json
}

}  // namespace
}  // namespace dorvane::cmd::setup
