/*
 * Checks how stored JSON text is merged into a Config, with one Parse function for each section.
 * The tests start from NewConfig(), run one or more parsers on it in place and compare single
 * fields or the whole record with a fresh NewConfig(). A parser returns an error that tests false
 * on success, hence the ASSERT_FALSE around the calls. Some fields are overwritten even when the
 * text leaves them out, others keep their value when the stored one is missing or empty, and
 * several endpoints also depend on a stored version. The closing tests cover failing input and a
 * round trip through ToJSON.
 */
#include "storage/config/parsers.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "storage/config/json.hpp"

namespace dorvane::storage::config {
namespace {

using namespace std::chrono_literals;

// A stored endpoint replaces the default only when it comes with version "v1" and is not empty. A
// different version, a missing one or an empty endpoint leaves the default in place, and
// APIVersion reads "v1" afterwards in each case.
TEST(ParsersTest, VersionGate) {
  const std::string own = NewConfig().HealthChecker.Endpoint;
  struct Case {
    const char* stored;
    std::string endpoint;
  };
  const Case cases[] = {
      {R"({"APIVersion":"v1","Endpoint":"https://other/h"})", "https://other/h"},
      {R"({"APIVersion":"v0","Endpoint":"https://other/h"})", own},
      {R"({"APIVersion":"v1","Endpoint":""})", own},
      {R"({"Endpoint":"https://other/h"})", own},  // no version stored
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps the endpoint taken by the first one from leaking into
    // those that expect the default.
    Config cfg = NewConfig();
    ASSERT_FALSE(ParseHealthCheck(cfg, c.stored));
    EXPECT_EQ(cfg.HealthChecker.Endpoint, c.endpoint) << c.stored;
    EXPECT_EQ(cfg.HealthChecker.APIVersion, "v1") << c.stored;
  }
}

// Absent and empty text still run the merge: the flag, the folders and both durations drop to zero
// values, while MaxFilesToUpload and Endpoint keep their defaults.
TEST(ParsersTest, AbsentUploadZeroesAlwaysFieldsAndKeepsTheRest) {
  for (const StoredText& text : {StoredText{}, StoredText{""}}) {
    Config cfg = NewConfig();
    // Puts a folder in first, so that the empty list below proves the parser cleared it.
    cfg.SetUploadFolders({"C:\\Docs"});
    ASSERT_FALSE(ParseUpload(cfg, text));
    EXPECT_FALSE(cfg.Upload.CanUpload);
    EXPECT_TRUE(cfg.Upload.Folders.empty());
    EXPECT_EQ(cfg.Upload.Interval, 0s);
    EXPECT_EQ(cfg.Upload.Timeout, 0s);
    EXPECT_EQ(cfg.Upload.MaxFilesToUpload, 10);
    EXPECT_EQ(cfg.Upload.Endpoint, NewConfig().Upload.Endpoint);
  }
}

TEST(ParsersTest, StoredUploadUnderOtherVersionKeepsEndpointOnly) {
  Config cfg = NewConfig();
  // Version "v0" blocks only the endpoint; the other values in the same text are taken.
  ASSERT_FALSE(ParseUpload(cfg, R"({"CanUpload":true,"Folders":["A","B"],"Interval":5000000000,"Timeout":1,)"
                                R"("MaxFilesToUpload":3,"Endpoint":"https://old/u","APIVersion":"v0"})"));
  EXPECT_TRUE(cfg.Upload.CanUpload);
  EXPECT_EQ(cfg.Upload.Folders, (std::vector<std::string>{"A", "B"}));
  // Durations are stored as a count of nanoseconds: 5000000000 becomes 5s, and the 1 below becomes
  // 1ns.
  EXPECT_EQ(cfg.Upload.Interval, 5s);
  EXPECT_EQ(cfg.Upload.Timeout, 1ns);
  EXPECT_EQ(cfg.Upload.MaxFilesToUpload, 3);
  EXPECT_EQ(cfg.Upload.Endpoint, NewConfig().Upload.Endpoint);
}

TEST(ParsersTest, LoggingTakesOnlySetFieldsAndNeverTheCredentials) {
  Config cfg = NewConfig();
  ASSERT_FALSE(ParseLogging(cfg, std::nullopt));
  // Unlike ParseUpload, absent text resets nothing here.
  EXPECT_EQ(cfg, NewConfig());
  ASSERT_FALSE(ParseLogging(cfg, R"({"Logstash":{"BatchSize":0,"Endpoint":"","Username":"x","Password":"y"},"File":{}})"));
  // Comparing the whole record shows that the zero BatchSize and the empty Endpoint count as
  // unset, and that Username and Password from the text go nowhere.
  EXPECT_EQ(cfg, NewConfig());
  ASSERT_FALSE(ParseLogging(cfg, R"({"Logstash":{"BatchSize":5},"File":{"MaxAge":9,"Filename":"a.log"}})"));
  EXPECT_EQ(cfg.Logging.Logstash.BatchSize, 5);
  EXPECT_EQ(cfg.Logging.File.MaxAge, 9);
  EXPECT_EQ(cfg.Logging.File.Filename, "a.log");
  // Fields next to the stored ones keep their defaults, so the merge works field by field and not
  // by whole section.
  EXPECT_EQ(cfg.Logging.File.MaxSize, 10);
  EXPECT_EQ(cfg.Logging.Logstash.Endpoint, settings::kLogHost);
}

TEST(ParsersTest, ConfigCheckNeverTakesTheEndpoint) {
  Config cfg = NewConfig();
  ASSERT_FALSE(ParseConfigCheck(cfg, R"({"Interval":60000000000,"Endpoint":"https://evil/cfg","APIVersion":"v2"})"));
  EXPECT_EQ(cfg.ConfigChecker.Interval, 1min);
  // The text has no Timeout, and a missing one is written as zero instead of keeping the default.
  EXPECT_EQ(cfg.ConfigChecker.Timeout, 0s);
  EXPECT_EQ(cfg.ConfigChecker.Endpoint, NewConfig().ConfigChecker.Endpoint);
}

TEST(ParsersTest, AuthenticationAlwaysTakesAccountsAndKeepsUnsetCredentials) {
  Config cfg = NewConfig();
  cfg.Authentication.AccountID = 1;
  cfg.Authentication.Mac = "m";
  cfg.Authentication.Hash = "h";
  cfg.Authentication.AuthToken = "t";
  ASSERT_FALSE(ParseAuthentication(cfg, R"({"AccountantID":7,"Hash":"h2","Mac":"","AuthToken":null,"PairingToken":"p"})"));
  // AccountID was 1 and is not in the text, so it ends up with no value. Mac (empty) and AuthToken
  // (null) keep theirs, because credentials are replaced only by a non-empty value.
  EXPECT_FALSE(cfg.Authentication.AccountID.has_value());
  EXPECT_EQ(cfg.Authentication.AccountantID, 7);
  EXPECT_EQ(cfg.Authentication.Mac, "m");
  EXPECT_EQ(cfg.Authentication.Hash, "h2");
  EXPECT_EQ(cfg.Authentication.PairingToken, "p");
  EXPECT_EQ(cfg.Authentication.AuthToken, "t");
  EXPECT_EQ(cfg.Authentication.Timeout, 0s);
}

TEST(ParsersTest, IndexingAndReport) {
  Config cfg = NewConfig();
  ASSERT_FALSE(ParseIndexing(cfg, R"({"ZIPMaxSizeInMb":70})"));
  EXPECT_EQ(cfg.Indexing.Interval, 0s);
  // A size missing from the text keeps its default of 2, whereas the missing Interval above
  // becomes zero.
  EXPECT_EQ(cfg.Indexing.XMLMaxSizeInMb, 2);
  EXPECT_EQ(cfg.Indexing.ZIPMaxSizeInMb, 70);
  ASSERT_FALSE(ParseReport(cfg, R"({"Interval":1,"Filename":"","MaxRowsPerReport":5,"APIVersion":"v1","Endpoint":"https://r"})"));
  EXPECT_EQ(cfg.ErrorReport.Interval, 1ns);
  EXPECT_EQ(cfg.ErrorReport.Filename, "report.csv");
  EXPECT_EQ(cfg.ErrorReport.MaxRowsPerReport, 5);
  EXPECT_EQ(cfg.ErrorReport.Endpoint, "https://r");
}

// The accepted version belongs to each endpoint: "v1" passes for Permission and "v2" for Remove,
// while "v0" is refused for Search without affecting the other two.
TEST(ParsersTest, DownloadGatesEachEndpointOnItsOwn) {
  Config cfg = NewConfig();
  ASSERT_FALSE(ParseDownload(cfg, R"({"CanDownload":true,"Folder":"F","Permission":{"Timeout":2,"APIVersion":"v1","Endpoint":"https://p"},)"
                                  R"("Search":{"APIVersion":"v0","Endpoint":"https://s"},"Remove":{"APIVersion":"v2","Endpoint":"https://r"}})"));
  EXPECT_TRUE(cfg.Download.CanDownload);
  EXPECT_EQ(cfg.Download.Folder, "F");
  EXPECT_EQ(cfg.Download.Interval, 0s);
  EXPECT_EQ(cfg.Download.Permission.Timeout, 2ns);
  EXPECT_EQ(cfg.Download.Permission.Endpoint, "https://p");
  EXPECT_EQ(cfg.Download.Search, NewConfig().Download.Search);
  EXPECT_EQ(cfg.Download.Remove.Endpoint, "https://r");
}

TEST(ParsersTest, BrokenTextIsAnErrorWithTheOperationAndChangesNothing) {
  using Parse = std::function<error(Config&, const StoredText&)>;
  // Well-formed JSON with a wrong type in second place. The valid Timeout before it would show up
  // in the final comparison if a parser wrote fields as it read them.
  const char* interval = R"({"Timeout":5,"Interval":"10s"})";
  struct Case {
    Parse parse;
    const char* op;
    const char* wrongType;
  };
  const Case cases[] = {
      {ParseConfigCheck, "config.parsers.ParseConfigCheck", interval},
      {ParseHealthCheck, "config.parsers.ParseHealthCheck", interval},
      {ParseStatisticsCheck, "config.parsers.ParseStatisticsCheck", interval},
      {ParseUpload, "config.parsers.ParseUpload", interval},
      {ParseAuthentication, "config.parsers.ParseAuthentication", R"({"Timeout":5,"AccountID":"1"})"},
      {ParseIndexing, "config.parsers.ParseIndexing", interval},
      {ParseLogging, "config.parsers.ParseLogging", R"({"File":{"MaxAge":3},"Logstash":[]})"},
      {ParseReport, "config.parsers.ParseReport", interval},
      {ParseDownload, "config.parsers.ParseDownload", interval},
  };
  for (const auto& c : cases) {
    for (const char* text : {c.wrongType, "{not json"}) {
      Config cfg = NewConfig();
      error err = c.parse(cfg, std::string(text));
      ASSERT_TRUE(err) << c.op << " " << text;
      // Must be an ASSERT, since the next line dereferences the record.
      ASSERT_NE(err.Record(), nullptr);
      EXPECT_EQ(err.Record()->Op.String(), c.op);
      // rfind with position 0 can match only at the start, so a result of 0 means the message
      // begins with the operation name.
      EXPECT_EQ(err.Error().rfind(std::string(c.op) + ": ", 0), 0u) << err.Error();
      EXPECT_EQ(cfg, NewConfig()) << c.op;
    }
  }
}

TEST(ParsersTest, WrittenSectionsMergeBackIntoTheSameRecord) {
  // Sets values away from the defaults, so a parser that dropped one of them would make the final
  // comparison fail.
  Config want = NewConfig();
  want.Upload.Folders = {"C:\\A"};
  want.Upload.MaxFilesToUpload = 3;
  want.Authentication.AccountID = 12;
  want.Authentication.Hash = "h";
  want.Download.Folder = "D";
  want.Logging.File.MaxBackups = 2;
  want.ErrorReport.Interval = 2h;
  Config got = NewConfig();
  ASSERT_FALSE(ParseUpload(got, ToJSON(want.Upload)));
  ASSERT_FALSE(ParseDownload(got, ToJSON(want.Download)));
  ASSERT_FALSE(ParseAuthentication(got, ToJSON(want.Authentication)));
  ASSERT_FALSE(ParseIndexing(got, ToJSON(want.Indexing)));
  ASSERT_FALSE(ParseLogging(got, ToJSON(want.Logging)));
  ASSERT_FALSE(ParseHealthCheck(got, ToJSON(want.HealthChecker)));
  ASSERT_FALSE(ParseStatisticsCheck(got, ToJSON(want.StatisticChecker)));
  ASSERT_FALSE(ParseReport(got, ToJSON(want.ErrorReport)));
  ASSERT_FALSE(ParseConfigCheck(got, ToJSON(want.ConfigChecker)));
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace dorvane::storage::config
