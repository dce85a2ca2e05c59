/*
 * Checks how Load builds a configuration from its layers: the defaults, then a JSON bootstrap
 * file, then environment variables, then command-line flags, each laid over the one before. The
 * fixture supplies all of these through LoaderOptions, with a temporary folder, a map in place of
 * the real environment and a string stream for the help text, so the results don't depend on the
 * machine. The last tests cover the parsers for integer and boolean text and the store of process
 * arguments.
 */
#include "storage/config/loader.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "storage/config/fields.hpp"
#include "support/temp_dir.hpp"

namespace dorvane::storage::config {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LoaderTest : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes as given on platforms that translate line ends. The stream is a
  // temporary, so the file is flushed and closed before its path is returned.
  std::string writeFile(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }

  // The lookup reads env_ through this, so the options must not outlive the fixture, and a later
  // call to options() also changes what earlier options see. A name missing from the map gives
  // nullopt, which differs from a variable that is set but empty.
  LoaderOptions options(std::map<std::string, std::string> env = {}, std::vector<std::string> args = {}) {
    env_ = std::move(env);
    LoaderOptions o;
    o.Env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    o.Args = std::move(args);
    o.Out = &out_;
    return o;
  }

  testing::TempDir tmp_;
  // Initialised from tmp_, so it has to stay declared after it.
  fs::path dir_ = tmp_.Path();
  std::map<std::string, std::string> env_;
  std::ostringstream out_;
};

TEST_F(LoaderTest, NothingGivenGivesTheDefaults) {
  Config cfg;
  LoaderOptions o = options();
  // A bootstrap file that does not exist is no error; the layer is simply skipped.
  o.File = (dir_ / "missing.json").string();
  ASSERT_FALSE(Load(cfg, o));
  EXPECT_EQ(cfg, NewConfig());
  o.File = dir_.string();  // a folder is not a bootstrap file
  ASSERT_FALSE(Load(cfg, o));
  EXPECT_EQ(cfg, NewConfig());
  // Nor is a link, which could lay any file of the machine over the record.
  const std::string real = writeFile("elsewhere.json", R"({"Upload":{"MaxFilesToUpload":4}})");
  fs::create_symlink(real, dir_ / "config.json");
  o.File = (dir_ / "config.json").string();
  ASSERT_FALSE(Load(cfg, o));
  EXPECT_EQ(cfg, NewConfig());
}

TEST_F(LoaderTest, LayersApplyInOrder) {
  // Upload.Timeout is given in all three layers as 6s, 1m and 2m, and the flag's 2m wins. File
  // durations are nanosecond numbers, while variables and flags use text with a unit.
  LoaderOptions o = options({{"UPLOAD_INTERVAL", "20s"}, {"UPLOAD_TIMEOUT", "1m"}, {"INDEXING_INTERVAL", ""}},
                            {"-upload-timeout=2m"});
  o.File = writeFile("config.json",
                     R"({"Upload":{"Interval":5000000000,"Timeout":6000000000,"MaxFilesToUpload":4},"Indexing":{"Interval":1}})");
  Config cfg;
  ASSERT_FALSE(Load(cfg, o));
  EXPECT_EQ(cfg.Upload.MaxFilesToUpload, 4);  // file over default
  EXPECT_EQ(cfg.Upload.Interval, 20s);        // environment over file
  EXPECT_EQ(cfg.Upload.Timeout, 2min);        // flag over environment
  EXPECT_EQ(cfg.Indexing.Interval, 1ns);      // an empty variable changes nothing
  // No layer mentions this field, so it shows the default coming through.
  EXPECT_EQ(cfg.Download.Interval, 10s);
}

TEST_F(LoaderTest, EnvironmentTextForms) {
  // A variable's name is the field's path in capitals, joined by underscores.
  LoaderOptions o = options({
      {"UPLOAD_MAXFILESTOUPLOAD", "25"},
      {"UPLOAD_FOLDERS", "C:\\Docs"},
      {"AUTHENTICATION_ACCOUNTID", "12"},
      {"AUTHENTICATION_AUTHTOKEN", "tok"},
      {"AUTHENTICATION_MAC", "aa:bb"},
      {"ISNEWPLANSPACKAGING", "T"},
      {"LOGGING_LOGSTASH_PASSWORD", "other"},
      {"LOGGING_FILE_MAXBACKUPS", "0x10"},
      {"INDEXING_XMLMAXSIZEINMB", "-0b11"},
      {"ERRORREPORT_MAXROWSPERREPORT", "0o17"},
      {"DOWNLOAD_PERMISSION_TIMEOUT", "1.5h"},
      {"CLIENT_USEREMAIL", "a@b.c"},
  });
  Config cfg;
  ASSERT_FALSE(Load(cfg, o));
  EXPECT_EQ(cfg.Upload.MaxFilesToUpload, 25);
  // Lists and optionals cannot be set from the environment. Their variables raise no error and
  // leave the fields empty.
  EXPECT_TRUE(cfg.Upload.Folders.empty());
  EXPECT_FALSE(cfg.Authentication.AccountID.has_value());
  EXPECT_FALSE(cfg.Authentication.AuthToken.has_value());
  EXPECT_EQ(cfg.Authentication.Mac, "aa:bb");
  EXPECT_TRUE(cfg.IsNewPlansPackaging);
  // JSON never sets the collector's password, but the environment may.
  EXPECT_EQ(cfg.Logging.Logstash.Password, "other");
  // The prefix picks the base: 0x10 is 16, -0b11 is -3 and 0o17 is 15.
  EXPECT_EQ(cfg.Logging.File.MaxBackups, 16);
  EXPECT_EQ(cfg.Indexing.XMLMaxSizeInMb, -3);
  EXPECT_EQ(cfg.ErrorReport.MaxRowsPerReport, 15);
  EXPECT_EQ(cfg.Download.Permission.Timeout, 90min);
  EXPECT_EQ(cfg.Client.UserEmail, "a@b.c");
}

TEST_F(LoaderTest, FailuresNameTheirSourceAndLeaveTheRecord) {
  const std::string broken = writeFile("broken.json", R"({"Upload":{"Interval":"10s"}})");
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    bool file;
    std::string mention;
  };
  // In each case one source is at fault, and the error must name the variable, the flag or the
  // file's member. "0x" has a prefix but no digits, 3000000000 does not fit the field's range, and
  // "5" fails as a duration because it has no unit.
  const Case cases[] = {
      {{{"UPLOAD_INTERVAL", "abc"}}, {}, false, "UPLOAD_INTERVAL"},
      {{{"AUTHENTICATED", "yes"}}, {}, false, "AUTHENTICATED"},
      {{{"UPLOAD_MAXFILESTOUPLOAD", "3000000000"}}, {}, false, "out of range"},
      {{{"UPLOAD_MAXFILESTOUPLOAD", "0x"}}, {}, false, "UPLOAD_MAXFILESTOUPLOAD"},
      // A text that is not UTF-8 would be changed by the record's JSON form
      // (config.json, the stored row); it is refused instead (found by fuzzing).
      {{{"DOWNLOAD_PERMISSION_ENDPOINT", "-he\xdb\xdblp"}}, {}, false, "DOWNLOAD_PERMISSION_ENDPOINT"},
      {{}, {"-download-folder=C:\\Relat\xf3rios"}, false, "invalid UTF-8"},
      {{}, {"-no-such-flag"}, false, "flag provided but not defined: -no-such-flag"},
      {{}, {"-upload-interval"}, false, "flag needs an argument: -upload-interval"},
      {{}, {"--upload-interval=5"}, false, "-upload-interval"},
      {{}, {"-authenticated=maybe"}, false, "-authenticated"},
      {{}, {"---x"}, false, "bad flag syntax"},
      {{}, {}, true, "Upload.Interval"},
  };
  for (const auto& c : cases) {
    LoaderOptions o = options(c.env, c.args);
    if (c.file) o.File = broken;
    Config cfg = NewConfig();
    // The default hash is empty, so this marker would be lost if Load reset the caller's record
    // before it found the fault.
    cfg.Authentication.Hash = "kept";
    error err = Load(cfg, o);
    ASSERT_TRUE(err) << c.mention;
    EXPECT_NE(err.Error().find(c.mention), std::string::npos) << err.Error();
    EXPECT_EQ(cfg.Authentication.Hash, "kept");
  }
}

TEST_F(LoaderTest, FlagForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const Config&)> check;
  };
  // Flags take one or two dashes, and a value either after "=" or as the next argument.
  const Case cases[] = {
      {{"-upload-interval=10m", "--upload-timeout", "1s"},
       [](const Config& c) {
         EXPECT_EQ(c.Upload.Interval, 10min);
         EXPECT_EQ(c.Upload.Timeout, 1s);
       }},
      {{"-authenticated", "--maintourviewed=true", "-upload-canupload=0"},
       [](const Config& c) {
         EXPECT_TRUE(c.Authenticated);
         EXPECT_TRUE(c.MainTourViewed);
         EXPECT_FALSE(c.Upload.CanUpload);
       }},
      // A boolean flag alone does not take the next argument as its value.
      {{"-authenticated", "false", "-upload-interval=1s"},
       [](const Config& c) {
         EXPECT_TRUE(c.Authenticated);
         // "false" is not a flag, so parsing stops there. The 1s that follows is not read, and the
         // default of 10s remains.
         EXPECT_EQ(c.Upload.Interval, 10s);
       }},
      {{"-upload-folders", "C:\\x", "-authentication-accountid=5", "-authentication-mac", "m"},
       [](const Config& c) {
         // Flags for lists and optionals have no effect, yet they still take their value. If
         // "C:\x" were left over, it would end the parsing and Mac would not become "m".
         EXPECT_TRUE(c.Upload.Folders.empty());
         EXPECT_FALSE(c.Authentication.AccountID);
         EXPECT_EQ(c.Authentication.Mac, "m");
       }},
      {{"--", "-authenticated"}, [](const Config& c) { EXPECT_FALSE(c.Authenticated); }},
      {{"run", "-no-such-flag"}, [](const Config& c) { EXPECT_EQ(c, NewConfig()); }},
      {{"-logging-logstash-username=svc", "-client-webdetaillink="},
       [](const Config& c) {
         EXPECT_EQ(c.Logging.Logstash.Username, "svc");
         // An empty value given by a flag does set the field, unlike an empty environment
         // variable.
         EXPECT_EQ(c.Client.WebDetailLink, "");
       }},
  };
  for (const auto& c : cases) {
    Config cfg;
    ASSERT_FALSE(Load(cfg, options({}, c.args))) << c.args[0];
    c.check(cfg);
  }
}

TEST_F(LoaderTest, HelpPrintsTheUsageListing) {
  for (const char* flag : {"-h", "--help"}) {
    // The stream is shared by both rounds, so it is emptied to compare one listing at a time.
    out_.str("");
    Config cfg;
    EXPECT_EQ(Load(cfg, options({}, {"-upload-interval=1s", flag})), ErrHelp);
    EXPECT_EQ(ErrHelp.Error(), "flag: help requested");
    EXPECT_EQ(out_.str(), Usage());
  }
  const std::string usage = Usage();
  Config c;
  // Walking the leaves means that a field added to the record is checked without a change here.
  // The space after the flag's name keeps a longer flag from passing for a shorter one that begins
  // the same way.
  for (const Leaf& leaf : Leaves(c)) {
    EXPECT_NE(usage.find("-" + FlagName(leaf.Names) + " "), std::string::npos) << leaf.Path();
    EXPECT_NE(usage.find(EnvName(leaf.Names)), std::string::npos) << leaf.Path();
  }
  EXPECT_NE(usage.find("\"4h\""), std::string::npos);
  // The listing shows defaults such as "4h", but must not print the password's.
  EXPECT_EQ(usage.find(settings::kLogstashPassword), std::string::npos);
}

TEST(TextFormTest, IntegersAndBooleans) {
  // A leading zero alone does not mean octal, so "010" is 10. Both ends of the 64-bit range are
  // accepted, and one above the maximum is an error in the list below.
  const std::pair<const char*, int64_t> ints[] = {
      {"0", 0}, {"42", 42}, {"-7", -7}, {"+7", 7}, {"0x1F", 31}, {"0XfF", 255}, {"0o17", 15},
      {"0b101", 5}, {"010", 10}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, want] : ints) {
    auto [n, err] = ParseIntText(text);
    EXPECT_FALSE(err) << text;
    EXPECT_EQ(n, want) << text;
  }
  for (const char* bad : {"", "-", "0x", "1.5", "12a", "0b102", "9223372036854775808", " 1", "1_000"})
    EXPECT_TRUE(ParseIntText(bad).err) << bad;
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ParseBoolText(t).value) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto [b, err] = ParseBoolText(f);
    EXPECT_FALSE(err) << f;
    EXPECT_FALSE(b) << f;
  }
  // Mixed case such as "tRUE" is refused, so the comparison does not merely ignore case.
  for (const char* bad : {"yes", "tRUE", "", "2"}) EXPECT_TRUE(ParseBoolText(bad).err) << bad;
}

TEST(ProcessArgsTest, KeepsWhatTheEntryRecorded) {
  SetProcessArgs({"-upload-interval=1s"});
  EXPECT_EQ(ProcessArgs(), std::vector<std::string>{"-upload-interval=1s"});
  // A new call replaces the recorded list instead of adding to it, and the empty list also clears
  // what this test stored.
  SetProcessArgs({});
  EXPECT_TRUE(ProcessArgs().empty());
}

}  // namespace
}  // namespace dorvane::storage::config
