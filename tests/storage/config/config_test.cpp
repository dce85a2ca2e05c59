/*
 * Pins down the JSON form of the configuration record and the way JSON is laid over an existing
 * record. ToJSON and ToIndentedJSON write the record, and FromJSON reads text into a record that
 * already holds values, so most reading tests first set up a known record and then check what
 * changed and what stayed. The log collector's credentials and spool size stay out of this
 * exchange in both directions. A text that fails to parse or has a wrong type must leave the
 * record exactly as it was.
 */
#include "storage/config/config.hpp"

#include <gtest/gtest.h>

#include "storage/config/json.hpp"

namespace dorvane::storage::config {
namespace {

using namespace std::chrono_literals;

std::string api(const char* path) { return std::string(settings::kAPIHost) + path; }

// The fresh record's whole JSON form: every default of the table, in record
// order, with the log collector's credentials left out.
TEST(ConfigTest, FreshRecordJSONHasEveryDefaultInOrder) {
  // Durations are whole nanoseconds, so 14400000000000 is 4 hours and 10000000000 is 10 seconds.
  // An empty folder list and unset optionals are written as null, while empty strings stay "". The
  // comparison is on the exact text, so adding, moving or renaming a member of the record has to
  // be repeated here.
  const std::string want =
      R"({"ConfigChecker":{"Interval":14400000000000,"Timeout":60000000000,"Endpoint":")" +
      api("/api/v2/client/config") +
      R"("},"HealthChecker":{"Interval":300000000000,"Timeout":60000000000,"Endpoint":")" +
      api("/api/v1/client/health-check") +
      R"(","APIVersion":"v1"},"StatisticChecker":{"Interval":600000000000,"Timeout":60000000000,"Endpoint":")" +
      api("/api/v2/client/statistics") +
      R"(","APIVersion":"v2"},"Upload":{"CanUpload":true,"Folders":null,"Interval":10000000000,"Timeout":300000000000,"MaxFilesToUpload":10,"Endpoint":")" +
      std::string(settings::kUploadHost) + "/Services/daemon/process?version=6" +
      R"(","APIVersion":"v1"},"Authentication":{"Timeout":60000000000,"Endpoint":")" +
      api("/api/v1/client/authenticate") +
      R"(","APIVersion":"v1","AccountID":null,"AccountantID":null,"Mac":"","Hash":"","PairingToken":"","AuthToken":null},)"
      R"("Indexing":{"Interval":10000000000,"XMLMaxSizeInMb":2,"ZIPMaxSizeInMb":50,"RescanInterval":3600000000000},)"
      R"("Logging":{"Logstash":{"BatchSize":100,"Endpoint":")" +
      std::string(settings::kLogHost) +
      R"("},"File":{"Filename":"logs/backend.log","MaxSize":10,"MaxAge":1,"MaxBackups":7}},)"
      R"("ErrorReport":{"Interval":3600000000000,"Timeout":60000000000,"Endpoint":")" +
      api("/api/v1/client/report") +
      R"(","MaxRowsPerReport":10000,"Filename":"report.csv","APIVersion":"v1"},"Client":{"WebDetailLink":")" +
      std::string(settings::kWebPortal) +
      R"(","UserEmail":""},"Download":{"CanDownload":false,"Folder":"","Interval":10000000000,"Timeout":300000000000,)"
      R"("Search":{"Endpoint":")" +
      api("/api/v1/download") + R"(","APIVersion":"v1"},"Remove":{"Endpoint":")" + api("/api/v2/download/remove") +
      R"(","APIVersion":"v2"},"Permission":{"Endpoint":")" + api("/api/v1/permission/download") +
      R"(","Timeout":60000000000,"APIVersion":"v1"}},)"
      R"("IsNewPlansPackaging":false,"Authenticated":false,"MainTourViewed":false,"ConfigTourViewed":false})";
  EXPECT_EQ(ToJSON(NewConfig()), want);
}

TEST(ConfigTest, FreshRecordHoldsTheLogCollectorCredentials) {
  Config cfg = NewConfig();
  EXPECT_EQ(cfg.Logging.Logstash.Username, "daemon-client");
  EXPECT_EQ(cfg.Logging.Logstash.Password, settings::kLogstashPassword);
  EXPECT_EQ(cfg.Upload.Timeout, 300s);
  EXPECT_FALSE(cfg.Authentication.AccountID.has_value());
  // The record itself holds the credentials, but its text may carry neither the member names nor
  // the password's value. Searching for the value as well catches a leak under some other name.
  const std::string json = ToIndentedJSON(cfg);
  EXPECT_EQ(json.find("Username"), std::string::npos);
  EXPECT_EQ(json.find("Password"), std::string::npos);
  EXPECT_EQ(json.find(settings::kLogstashPassword), std::string::npos);
}

// A record with every field away from its zero value and its default.
Config populated() {
  Config c = NewConfig();
  // The braced sections are filled by position, so reordering the fields of such a struct changes
  // which field a value lands in, and may still compile.
  c.ConfigChecker = {1h, 2s, "https://a/cfg"};
  c.HealthChecker = {3min, 4s, "https://a/h", "v9"};
  c.StatisticChecker = {5min, 6s, "https://a/s", "v8"};
  // Backslashes, quotes, a non-ASCII letter and an ampersand are here to put the JSON escaping to
  // the test in the round trips.
  c.Upload = {false, {"C:\\Docs", "D:\\Más \"notas\""}, 7s, 8s, 42, "https://u/p?a=1&b=2", "v7"};
  c.Authentication.Timeout = 9s;
  c.Authentication.Endpoint = "https://a/auth";
  c.Authentication.APIVersion = "v6";
  // This is 2^53 + 1. A reader that went through a double would give back 9007199254740992, and
  // the round trip would fail.
  c.Authentication.AccountID = 9007199254740993;  // beyond a double's exact range
  c.Authentication.AccountantID = -5;
  c.Authentication.Mac = "00:11:22:33:44:55";
  c.Authentication.Hash = "h";
  c.Authentication.PairingToken = "p";
  c.Authentication.AuthToken = "t";
  c.Indexing = {11s, 3, 60};
  c.Logging.Logstash.BatchSize = 5;
  c.Logging.Logstash.Endpoint = "https://l";
  c.Logging.File = {"x.log", 1, 2, 3};
  c.ErrorReport = {12h, 13s, "https://a/r", 99, "r.csv", "v5"};
  c.Client = {"https://w/detail", "a@b.c"};
  c.Download.CanDownload = true;
  c.Download.Folder = "E:\\In";
  c.Download.Interval = 14s;
  c.Download.Timeout = 15s;
  c.Download.Search = {"https://a/se", "v4"};
  c.Download.Remove = {"https://a/re", "v3"};
  c.Download.Permission = {"https://a/pe", 16s, "v2x"};
  c.IsNewPlansPackaging = c.Authenticated = c.MainTourViewed = c.ConfigTourViewed = true;
  return c;
}

TEST(ConfigTest, RoundTripGivesTheSameRecordBesidesLogCredentials) {
  const Config want = populated();
  for (const std::string& text : {ToJSON(want), ToIndentedJSON(want)}) {
    // The target starts without the defaults of NewConfig, so a member missing from the text shows
    // up as a difference instead of being covered by a matching default.
    Config got;
    ASSERT_FALSE(FromJSON(text, got)) << text;
    EXPECT_EQ(got.Logging.Logstash.Username, "");
    EXPECT_EQ(got.Logging.Logstash.Password, "");
    // The spool's size is the machine's setting, like the credentials.
    EXPECT_EQ(got.Logging.Logstash.SpoolMaxSize, 0);
    // The three values the JSON leaves out are copied over by hand, so that the comparison of
    // whole records below covers the remaining fields without listing them.
    got.Logging.Logstash.Username = want.Logging.Logstash.Username;
    got.Logging.Logstash.Password = want.Logging.Logstash.Password;
    got.Logging.Logstash.SpoolMaxSize = want.Logging.Logstash.SpoolMaxSize;
    EXPECT_EQ(got, want) << text;
  }
}

// A section can also be written and read on its own, with the section as the root of the text
// instead of a member of the whole record.
TEST(ConfigTest, SectionRoundTrip) {
  const Config want = populated();
  Config got;
  ASSERT_FALSE(FromJSON(ToJSON(want.Authentication), got.Authentication));
  ASSERT_FALSE(FromJSON(ToJSON(want.Download), got.Download));
  EXPECT_EQ(got.Authentication, want.Authentication);
  EXPECT_EQ(got.Download, want.Download);
}

TEST(ConfigTest, IndentedFormLayout) {
  Config c = NewConfig();
  c.SetUploadFolders({"a", "b"});
  const std::string text = ToIndentedJSON(c);
  // A find from position 0 backwards, rfind(text, 0), succeeds only for a prefix, so this checks
  // how the text begins. The layout is two spaces per level, with list elements on lines of their
  // own, and no newline after the closing brace.
  EXPECT_EQ(text.rfind("{\n  \"ConfigChecker\": {\n    \"Interval\": 14400000000000,\n", 0), 0u) << text;
  EXPECT_NE(text.find("\"Folders\": [\n      \"a\",\n      \"b\"\n    ],\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Logstash\": {\n      \"BatchSize\": 100,"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n  \"ConfigTourViewed\": false\n}")) << text;
}

TEST(ConfigTest, ReadingMatchesNamesWithoutLetterCaseAndIgnoresUnknownMembers) {
  Config c = NewConfig();
  // Unknown members are passed over at the root and inside a section, even when they hold nested
  // values. The interval of 5000000000 nanoseconds is read as 5 seconds.
  ASSERT_FALSE(FromJSON(
      R"({"upload":{"maxfilestoupload":25,"INTERVAL":5000000000,"Extra":[1,{}]},"Other":1,
          "logging":{"logstash":{"Username":"u","PASSWORD":"p","batchSize":7}},
          "authenticated":true})",
      c));
  EXPECT_EQ(c.Upload.MaxFilesToUpload, 25);
  EXPECT_EQ(c.Upload.Interval, 5s);
  EXPECT_EQ(c.Upload.Timeout, 300s);  // missing member keeps its value
  EXPECT_EQ(c.Logging.Logstash.BatchSize, 7);
  EXPECT_EQ(c.Logging.Logstash.Username, "daemon-client");  // never read from JSON
  EXPECT_EQ(c.Logging.Logstash.Password, settings::kLogstashPassword);
  EXPECT_TRUE(c.Authenticated);
}

// Null means "no value" where the field can express that, as an optional or a list does. For a
// string, a duration or a whole section it is no error and works like a missing member: Mac stays
// "00:11:22:33:44:55" and Download keeps its populated values instead of going back to the
// defaults.
TEST(ConfigTest, NullClearsOptionalsAndListsButKeepsPlainValues) {
  Config c = populated();
  ASSERT_FALSE(FromJSON(
      R"({"Authentication":{"AccountID":null,"AuthToken":null,"Mac":null,"Timeout":null},"Upload":{"Folders":null},"Download":null})",
      c));
  EXPECT_FALSE(c.Authentication.AccountID.has_value());
  EXPECT_FALSE(c.Authentication.AuthToken.has_value());
  EXPECT_TRUE(c.Upload.Folders.empty());
  EXPECT_EQ(c.Authentication.Mac, "00:11:22:33:44:55");
  EXPECT_EQ(c.Authentication.Timeout, 9s);
  EXPECT_EQ(c.Download, populated().Download);
  // AccountantID is an optional too, but the text does not name it, so it is not cleared with its
  // neighbour.
  EXPECT_EQ(c.Authentication.AccountantID, -5);
}

TEST(ConfigTest, WrongJSONIsAnErrorNamingTheMemberAndChangesNothing) {
  // Each text is paired with a piece its error must contain, usually the dotted path of the
  // member. 3000000000 is a valid JSON integer but exceeds 2147483647, the largest signed 32-bit
  // value, and 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit duration. One wrong
  // element faults the whole folder list, and the error names the list.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"Upload":{"Interval":"10s"}})", "Upload.Interval"},
      {R"({"Upload":{"Interval":1.5}})", "Upload.Interval"},
      {R"({"Upload":5})", "Upload"},
      {R"({"Upload":{"Folders":"C:\\x"}})", "Upload.Folders"},
      {R"({"Upload":{"Folders":["a",1]}})", "Upload.Folders"},
      {R"({"Upload":{"MaxFilesToUpload":3000000000}})", "Upload.MaxFilesToUpload"},
      {R"({"Upload":{"CanUpload":"true"}})", "Upload.CanUpload"},
      {R"({"Authentication":{"AccountID":"12"}})", "Authentication.AccountID"},
      {R"({"Authentication":{"AuthToken":5}})", "Authentication.AuthToken"},
      {R"({"Client":{"UserEmail":false}})", "Client.UserEmail"},
      {R"({"Download":{"Permission":{"Timeout":18446744073709551615}}})", "Download.Permission.Timeout"},
      {R"([1,2])", "array"},
      {R"({"Upload":)", "invalid JSON"},
      {"", "invalid JSON"},
  };
  for (const auto& [text, mention] : cases) {
    Config c = NewConfig();
    c.Indexing.Interval = 1s;  // set before, so a partial read would show
    error err = FromJSON(text, c);
    ASSERT_TRUE(err) << text;
    EXPECT_NE(err.Error().find(mention), std::string::npos) << text << " -> " << err.Error();
    Config want = NewConfig();
    want.Indexing.Interval = 1s;
    EXPECT_EQ(c, want) << text;
  }
  // A type fault late in the text leaves the earlier members unapplied too.
  Config c = NewConfig();
  // Interval 2 is valid and comes first, so a reader that wrote fields as it met them would leave
  // 2 nanoseconds behind before failing on Folder.
  ASSERT_TRUE(FromJSON(R"({"Indexing":{"Interval":2},"Download":{"Folder":1}})", c));
  EXPECT_EQ(c, NewConfig());
}

TEST(ConfigTest, MethodsChangeTheirFieldsOnly) {
  Config c = populated();
  c.SetAsUnauthenticated();
  EXPECT_FALSE(c.IsAuthenticated());
  // Losing authentication changes the flag alone. The account data, compared here as its Auth
  // part, stays in the record.
  EXPECT_EQ(static_cast<const Auth&>(c.Authentication), static_cast<const Auth&>(populated().Authentication));
  Config d;
  d.SetMainTourAsViewed();
  EXPECT_TRUE(d.IsMainTourViewed());
  // The two tour flags are independent, so this has to be checked before the second one is set.
  EXPECT_FALSE(d.IsConfigTourViewed());
  d.SetConfigTourAsViewed();
  EXPECT_TRUE(d.IsConfigTourViewed());
  d.SetClientDetailLink("l");
  d.SetDownloadFolder("f");
  d.SetUploadFolders({"u"});
  EXPECT_EQ(d.Client.WebDetailLink, "l");
  EXPECT_EQ(d.Download.Folder, "f");
  EXPECT_EQ(d.Upload.Folders, std::vector<std::string>{"u"});
}

}  // namespace
}  // namespace dorvane::storage::config
