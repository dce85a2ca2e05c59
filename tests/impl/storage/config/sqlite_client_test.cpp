/*
 * Checks how the configuration record is put together from its layers: built-in defaults, then
 * config.json, then the single database row. A test typically writes a record or a file, sets
 * columns directly with SQL to force a case, and compares what Find returns with the defaults
 * adjusted by hand. The later tests break one layer and check how much of the record survives and
 * how the error is worded. They also run the database migration, which reads its record through
 * the same store.
 */
#include "impl/storage/config/sqlite_client.hpp"

#include <gtest/gtest.h>

#include "cmd/program/migrate_database.hpp"
#include "storage/config/json.hpp"
#include "support/stores.hpp"

namespace dorvane::impl::storage::config {
namespace {

using dorvane::storage::config::Config;
using dorvane::storage::config::NewConfig;

// The store reads config.json from the root directory, here the test's folder.
class ConfigStoreTest : public testing::StoreTest {
 protected:
  // The base class has to run first, because the store is built on the db it prepares.
  void SetUp() override {
    StoreTest::SetUp();
    store = NewSqlite3Storage(db);
  }
  // For reads that must succeed; tests that expect an error call store->Find themselves.
  Config find() {
    auto [cfg, err] = store->Find();
    EXPECT_FALSE(err) << err.Error();
    return cfg;
  }

  // Built from the base class's tmp, which already exists because bases are constructed before
  // members.
  testing::ScopedRoot root_{tmp.Path()};
  std::shared_ptr<dorvane::storage::config::Storage> store;
};

// A record that differs from the defaults in every section.
Config changed() {
  Config c = NewConfig();
  c.IsNewPlansPackaging = true;
  c.Authenticated = true;
  c.MainTourViewed = true;
  c.Upload.Folders = {"C:\\Notas", "D:\\XML"};
  c.Upload.Interval = std::chrono::seconds(30);
  c.Upload.MaxFilesToUpload = 25;
  c.Download.CanDownload = true;
  c.Download.Folder = "C:\\Baixados";
  c.Authentication.Mac = "00:11:22:33:44:55";
  c.Authentication.AuthToken = "token";
  c.Authentication.AccountID = 42;
  c.Indexing.XMLMaxSizeInMb = 5;
  c.Logging.File.MaxBackups = 3;
  c.HealthChecker.Timeout = std::chrono::seconds(5);
  c.StatisticChecker.Interval = std::chrono::minutes(20);
  c.ErrorReport.MaxRowsPerReport = 500;
  c.ConfigChecker.Interval = std::chrono::hours(8);
  c.Client.WebDetailLink = "https://portal.example/detail";
  c.Client.UserEmail = "fiscal@empresa.example";
  return c;
}

TEST_F(ConfigStoreTest, EmptyTableGivesTheLayeredRecord) {
  // Only two keys are given, so every other field has to come from the defaults.
  tmp.Write("config.json", R"({"Upload":{"Folders":["C:\\Notas"]},"Client":{"UserEmail":"a@b.example"}})");
  Config expected = NewConfig();
  expected.Upload.Folders = {"C:\\Notas"};
  expected.Client.UserEmail = "a@b.example";
  EXPECT_EQ(find(), expected);
}

TEST_F(ConfigStoreTest, WriteThenFindGivesTheSameRecordAndKeepsOneRow) {
  Config c = changed();
  ASSERT_FALSE(store->Write(NewConfig()));
  ASSERT_FALSE(store->Write(c));
  // Two writes leave one row, so the second replaced the first. The final 0 is the config tour
  // flag, which changed() leaves alone; it sets only MainTourViewed.
  EXPECT_EQ(one("SELECT count(*), mac, is_authenticated, is_config_tour_viewed FROM config"),
            "1|00:11:22:33:44:55|1|0");
  EXPECT_EQ(one("SELECT upload FROM config"), dorvane::storage::config::ToJSON(c.Upload));

  // Never taken from the row: the log collector's credentials and the
  // remote configuration's address.
  c.Logging.Logstash.Username = "someone";
  c.ConfigChecker.Endpoint = "https://elsewhere.example";
  ASSERT_FALSE(store->Write(c));
  // Only two fields go back to their defaults, so the comparison also proves that every other
  // field of c survives the round trip.
  Config expected = c;
  expected.Logging.Logstash.Username = NewConfig().Logging.Logstash.Username;
  expected.ConfigChecker.Endpoint = NewConfig().ConfigChecker.Endpoint;
  EXPECT_EQ(find(), expected);
}

TEST_F(ConfigStoreTest, StoredEndpointCountsOnlyUnderTheSameAPIVersion) {
  Config c = changed();
  // A version other than the default one makes the stored endpoint and version give way to the
  // defaults, while the rest of the upload section is still taken from the row.
  c.Upload.APIVersion = "v0";
  c.Upload.Endpoint = "https://old.example/upload";
  ASSERT_FALSE(store->Write(c));
  Config got = find();
  EXPECT_EQ(got.Upload.Endpoint, NewConfig().Upload.Endpoint);
  EXPECT_EQ(got.Upload.APIVersion, NewConfig().Upload.APIVersion);
  EXPECT_EQ(got.Upload.Interval, c.Upload.Interval);
  EXPECT_EQ(got.Upload.Folders, c.Upload.Folders);
  EXPECT_EQ(got.Upload.MaxFilesToUpload, 25);
}

TEST_F(ConfigStoreTest, NullDownloadColumnGivesAnEmptyDownloadSection) {
  ASSERT_FALSE(store->Write(changed()));
  exec("UPDATE config SET download = NULL");
  Config got = find();
  // A NULL here does not fall back to the default durations: they become zero. Search is the
  // exception and keeps its default.
  EXPECT_EQ(got.Download.Interval, util::Duration{});
  EXPECT_EQ(got.Download.Timeout, util::Duration{});
  EXPECT_FALSE(got.Download.CanDownload);
  EXPECT_EQ(got.Download.Search, NewConfig().Download.Search);
}

TEST_F(ConfigStoreTest, ConfigJsonChangesWhatTheRowDoesNotOverride) {
  ASSERT_FALSE(store->Write(NewConfig()));
  tmp.Write("config.json", R"({"Upload":{"Endpoint":"https://other.example/up"},"Logging":{"Logstash":{"BatchSize":7}}})");
  Config got = find();
  // The stored endpoint outranks the file under the same API version; the
  // stored batch size too, since it is set.
  EXPECT_EQ(got.Upload.Endpoint, NewConfig().Upload.Endpoint);
  // The 100 was stored by writing the defaults above; the file's 7 loses to it.
  EXPECT_EQ(got.Logging.Logstash.BatchSize, 100);
  // With these two columns NULL the row has nothing to say about either section, so the file's
  // values show through. The download column behaves differently, as the test above shows.
  exec("UPDATE config SET upload = NULL, logging = NULL");
  got = find();
  EXPECT_EQ(got.Upload.Endpoint, "https://other.example/up");
  EXPECT_EQ(got.Logging.Logstash.BatchSize, 7);
}

TEST_F(ConfigStoreTest, BrokenRowFailsWithTheLayeredRecord) {
  ASSERT_FALSE(store->Write(changed()));
  exec("UPDATE config SET indexing = '{broken'");
  // An error does not mean an empty record: Find returns both, and the record holds whatever was
  // merged before the failure.
  auto [cfg, err] = store->Find();
  EXPECT_EQ(err.Error().rfind("config.Find: config.parsers.ParseIndexing: ", 0), 0u) << err.Error();
  // Merged up to the failure: upload, download and authentication came first.
  EXPECT_EQ(cfg.Upload.Folders, changed().Upload.Folders);

  // Clearing indexing takes the broken JSON away, and the failure now comes from scanning the row.
  // That happens before any column is merged, so the record equals the defaults, without the
  // upload folders kept in the first half.
  exec("UPDATE config SET indexing = NULL, user_email = NULL");
  auto [cfg2, err2] = store->Find();
  EXPECT_EQ(err2.Error().rfind("config.Find: sql: Scan error on column index 14", 0), 0u) << err2.Error();
  EXPECT_EQ(cfg2, NewConfig());
}

TEST_F(ConfigStoreTest, UnreadableConfigJsonThrowsAndFailsTheMigration) {
  tmp.Write("config.json", "{not json");
  ::testing::internal::CaptureStdout();
  // A broken config.json surfaces as an exception, not as the err of the result, and text naming
  // the settings is printed to stdout.
  EXPECT_THROW(store->Find(), SetupConfigPanic);
  // Fetching the captured text also ends the capture, which is why the second half starts its own.
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("UPLOAD_INTERVAL"), std::string::npos);

  Config cfg;
  ::testing::internal::CaptureStdout();
  // The migration hands the same failure back as an ordinary error under its own prefix, so
  // nothing is thrown here.
  auto err = cmd::program::migrateDatabase(db, store, cfg);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("UPLOAD_INTERVAL"), std::string::npos);
  EXPECT_EQ(err.Error().rfind("main.migrateDatabase: Failed to setup config: ", 0), 0u) << err.Error();
  EXPECT_NE(err.Error().find("cannot get config from database"), std::string::npos);
}

TEST_F(ConfigStoreTest, MigrationKeepsTheRecordItRead) {
  ASSERT_FALSE(store->Write(changed()));
  Config cfg;
  ASSERT_FALSE(cmd::program::migrateDatabase(db, store, cfg));
  // Comparing with a fresh read shows that the migration filled cfg and left the stored row giving
  // the same record.
  EXPECT_EQ(cfg, find());
}

TEST_F(ConfigStoreTest, FailingExistenceCheckNamesBothOperations) {
  exec("DROP TABLE config");
  // Write first asks whether a row exists, and the missing table already fails that query; the
  // outer operation comes first in the text.
  EXPECT_EQ(store->Write(NewConfig()).Error(), "config.Write: config.exists: no such table: config");
}

}  // namespace
}  // namespace dorvane::impl::storage::config
