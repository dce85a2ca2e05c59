#include "cmd/program/migrate_database.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "support/temp_dir.hpp"

namespace dorvane::cmd::program {
namespace {

namespace fs = std::filesystem;
namespace sqlite3 = impl::clients::sqlite3;

// Gives each test an open client on a file named db, plus helpers that turn query results into
// strings so that whole rows can be compared at once.
class MigrateDatabaseTest : public ::testing::Test {
 protected:
  // A fresh folder each time: a test may start over with TearDown and SetUp.
  void SetUp() override {
    tmp_ = std::make_unique<testing::TempDir>();
    ASSERT_FALSE(tmp_->Path().empty());
    dir_ = tmp_->Path();
    db_ = open();
  }
  // The client is closed before the folder goes, since Windows cannot delete an open file. The
  // null check covers a SetUp that stopped before db_ was set.
  void TearDown() override {
    if (db_) db_->Close();
    db_.reset();
    tmp_.reset();
  }
  // Takes the value without looking at the error. A path that cannot be opened shows up only at
  // the first statement, as ErrorTextsAroundTheSteps demonstrates.
  std::shared_ptr<sqlite3::DB> open() { return sqlite3::NewClient((dir_ / "db").string()).value; }

  // One row per column: name|type|notnull|default|pk.
  std::vector<std::string> columns(const std::string& table) {
    std::vector<std::string> out;
    auto rows = db_->Query(sqlite3::kNoDeadline, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)", table);
    while (rows.Next()) {
      out.push_back(rows.Text(0) + "|" + rows.Text(1) + "|" + rows.Text(2) + "|" +
                    (rows.IsNull(3) ? "NULL" : rows.Text(3)) + "|" + rows.Text(4));
    }
    EXPECT_FALSE(rows.Err());
    return out;
  }
  // Returns the first row with its columns joined by a bar, and an empty string when there is no
  // row. Later rows are ignored, which is why several queries also select count(*).
  std::string one(const std::string& sql) {
    auto rows = db_->Query(sqlite3::kNoDeadline, sql);
    std::string out;
    if (rows.Next()) {
      for (int i = 0; i < rows.Columns(); ++i) {
        auto t = rows.Text(i);
        if (i) out += "|";
        // Writes NULL out, so that a missing value differs from an empty text in the comparison.
        out += rows.IsNull(i) ? "NULL" : t;
      }
    }
    EXPECT_FALSE(rows.Err()) << sql << ": " << rows.Err().Error();
    return out;
  }
  // Brings the database to an earlier version with the embedded steps.
  void migrateTo(uint64_t version) {
    // Uses the same embedded steps as the program, so the older database is what those steps
    // really produce and not a hand-written copy of it.
    auto [m, err] = sqlite3::Migrator::New(db_, embeddedMigrations());
    ASSERT_FALSE(err);
    ASSERT_FALSE(m->Migrate(version));
  }

  std::unique_ptr<testing::TempDir> tmp_;
  fs::path dir_;
  std::shared_ptr<sqlite3::DB> db_;
};

TEST_F(MigrateDatabaseTest, FreshFileReachesTheLastVersionWithTheWholeSchema) {
  int reads = 0;
  ASSERT_FALSE(migrateDatabase(db_, [&] { ++reads; return error(); }));
  // The config is read once per migration, after the steps, and not once per step.
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(fs::exists(dir_ / "db"));

  // The flag is stored as the text false and not as a number, so typeof is checked too. Anything
  // that reads or sets the flag must use the same spelling.
  EXPECT_EQ(one("SELECT count(*), version, dirty, typeof(dirty) FROM schema_migrations"), "1|13|false|text");
  // ALTER TABLE appends columns, so the last three here come from steps 06, 08 and 09 in that
  // order. The earlier ones are as step 02 created them.
  EXPECT_EQ(columns("config"), (std::vector<std::string>{
                                   "id|INTEGER|0|NULL|1",
                                   "mac|TEXT|0|NULL|0",
                                   "is_authenticated|BOOLEAN|0|NULL|0",
                                   "is_tour_viewed|BOOLEAN|0|FALSE|0",
                                   "indexing|TEXT|0|NULL|0",
                                   "upload|TEXT|0|NULL|0",
                                   "health_check|TEXT|0|NULL|0",
                                   "statistics_check|TEXT|0|NULL|0",
                                   "authentication|TEXT|0|NULL|0",
                                   "logging|TEXT|0|NULL|0",
                                   "report|TEXT|0|NULL|0",
                                   "config_check|TEXT|0|NULL|0",
                                   "detail_link|TEXT|0|NULL|0",
                                   "user_email|TEXT|0|NULL|0",
                                   "download|TEXT|0|NULL|0",
                                   "is_config_tour_viewed|BOOLEAN|0|FALSE|0",
                                   "is_new_plans_packaging|BOOLEAN|0|FALSE|0",
                               }));
  const std::vector<std::string> pathTable = {"id|INTEGER|0|NULL|1", "path|TEXT|0|NULL|0", "lastIndexed|TIMESTAMP|0|NULL|0"};
  std::vector<std::string> fileTable = pathTable;
  // Step 10 adds these three to file alone, while folder keeps the shorter shape.
  fileTable.insert(fileTable.end(), {"size|BIGINT|0|NULL|0", "device|BIGINT|0|NULL|0", "inode|BIGINT|0|NULL|0"});
  EXPECT_EQ(columns("file"), fileTable);
  EXPECT_EQ(columns("folder"), pathTable);
  // The default column holds the SQL text of the default expression, so STATUS_DEFAULT appears
  // with its quotes here but without them in the row read further down.
  EXPECT_EQ(columns("statistic"), (std::vector<std::string>{
                                      "id|INTEGER|0|NULL|1",
                                      "total_sent|BIGINT|1|0|0",
                                      "total_unsent|BIGINT|1|0|0",
                                      "total_indexed_failed|BIGINT|1|0|0",
                                      "upload_processing_status|VARCHAR(20)|0|\"STATUS_DEFAULT\"|0",
                                      "last_uploaded_at|TIMESTAMP|0|NULL|0",
                                      "last_refresh_at|TIMESTAMP|0|NULL|0",
                                      "download_processing_status|VARCHAR(20)|0|\"STATUS_DEFAULT\"|0",
                                      "total_downloaded|BIGINT|1|0|0",
                                      "next_day_sent|BIGINT|1|0|0",
                                      "next_day_unsent|BIGINT|1|0|0",
                                      "next_day_indexed_failed|BIGINT|1|0|0",
                                      "next_day_downloaded|BIGINT|1|0|0",
                                      "last_sent_at|TIMESTAMP|0|NULL|0",
                                      "last_downloaded_at|TIMESTAMP|0|NULL|0",
                                  }));
  EXPECT_EQ(columns("error_report"),
            (std::vector<std::string>{"path|TEXT|0|NULL|1", "datetime|TIMESTAMP|0|NULL|0", "reason|TEXT|0|NULL|0"}));
  EXPECT_EQ(columns("seen_file"),
            (std::vector<std::string>{"path|TEXT|0|NULL|1", "size|BIGINT|1|NULL|0", "mtime_ns|BIGINT|1|NULL|0",
                                      "ctime_ns|BIGINT|1|NULL|0", "device|BIGINT|1|NULL|0", "inode|BIGINT|1|NULL|0"}));
  // A new database already has its single statistic row, with id 1 and zero counters, so later
  // code can update it without inserting first.
  EXPECT_EQ(one("SELECT count(*), id, total_sent, total_unsent, total_indexed_failed, upload_processing_status, "
                "last_uploaded_at, last_refresh_at, download_processing_status, total_downloaded FROM statistic"),
            "1|1|0|0|0|STATUS_DEFAULT|NULL|NULL|STATUS_DEFAULT|0");
  // The unique constraints and index the stores rely on.
  EXPECT_EQ(one("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name)"),
            "sqlite_autoindex_config_1,sqlite_autoindex_error_report_1,sqlite_autoindex_file_1,"
            "sqlite_autoindex_folder_1,sqlite_autoindex_seen_file_1,version_unique");

  // A second start changes nothing and succeeds.
  ASSERT_FALSE(migrateDatabase(db_, [&] { ++reads; return error(); }));
  // Even with no step left to run, the config is read again.
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(one("SELECT count(*), version, dirty FROM schema_migrations"), "1|13|false");
}

TEST_F(MigrateDatabaseTest, VersionFiveGetsTheLaterStepsOnly) {
  // Version 5 has neither the download columns nor the tour and packaging flags, so the rows
  // written next must live through steps 06 to 13.
  migrateTo(5);
  EXPECT_EQ(one("SELECT version, dirty FROM schema_migrations"), "5|false");
  ASSERT_FALSE(db_->Exec(sqlite3::kNoDeadline, "INSERT INTO config (mac, is_authenticated) VALUES (?, ?)", "aa:bb", true));
  ASSERT_FALSE(db_->Exec(sqlite3::kNoDeadline, "UPDATE statistic SET total_sent = 12"));

  // An empty function is accepted and simply skips the config read.
  ASSERT_FALSE(migrateDatabase(db_, {}));
  EXPECT_EQ(one("SELECT version, dirty FROM schema_migrations"), "13|false");
  // Old rows take the defaults of the new columns: NULL for download and FALSE, which reads as 0,
  // for both flags.
  EXPECT_EQ(one("SELECT mac, is_authenticated, download, is_config_tour_viewed, is_new_plans_packaging FROM config"),
            "aa:bb|1|NULL|0|0");
  // Step 4 did not run again: the counter survived.
  EXPECT_EQ(one("SELECT total_sent, download_processing_status, total_downloaded FROM statistic"), "12|STATUS_DEFAULT|0");
}

TEST_F(MigrateDatabaseTest, Failures) {
  struct Case {
    const char* name;
    const char* setup;  // run after the database reached version 5
    const char* want;
  };
  // Version 14 is one past the last embedded step, so it stands for a database left by a newer
  // program. In the last case the download column exists already, and step 06 fails on adding it
  // again.
  const Case cases[] = {
      {"dirty", "UPDATE schema_migrations SET dirty = 'true'",
       "main.migrateDatabase: Dirty database version 5. Fix and force version.: an error occurred while migrating steps"},
      {"newer than this program", "UPDATE schema_migrations SET version = 14",
       "main.migrateDatabase: no migration found for version 14: an error occurred while migrating steps"},
      // A half-applied step: the next one cannot run, the row stays dirty.
      {"step fails", "ALTER TABLE config ADD COLUMN download TEXT",
       "main.migrateDatabase: migration failed in step 06_alter_config_add_download_column.up.sql: duplicate column "
       "name: download: an error occurred while migrating steps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is rebuilt by hand, because gtest runs SetUp once per test and each case needs
    // an undamaged version 5.
    TearDown();
    SetUp();
    migrateTo(5);
    // ExecScript takes the statement as plain text without bound arguments, which suits SQL that
    // comes from a table of cases.
    ASSERT_FALSE(db_->ExecScript(sqlite3::kNoDeadline, c.setup));
    bool read = false;
    EXPECT_EQ(migrateDatabase(db_, [&] { read = true; return error(); }).Error(), c.want);
    // A failed migration must not go on to the config read, whose columns may not exist yet.
    EXPECT_FALSE(read);
  }
  // The database of the last case is still open. Its row names the failing step, 6, and not the
  // last finished one, 5. Version 5 has 14 config columns, and the download column added by the
  // setup makes the 15 checked below.
  EXPECT_EQ(one("SELECT version, dirty FROM schema_migrations"), "6|true");
  // The failed step was rolled back as a whole.
  EXPECT_EQ(columns("config").size(), 15u);
}

TEST_F(MigrateDatabaseTest, ErrorTextsAroundTheSteps) {
  EXPECT_EQ(migrateDatabase(nullptr, {}).Error(), "main.migrateDatabase: database is not initialized yet");

  // The steps succeed here, so the text shows how an error from the reader is wrapped: its own
  // operation and cause stay in the middle.
  EXPECT_EQ(migrateDatabase(db_, [] { return errors::E(errors::Op("config.Find"), "boom"); }).Error(),
            "main.migrateDatabase: config.Find: boom: cannot get config from database");

  auto [bad, err] = sqlite3::NewClient((dir_ / "no" / "such" / "db").string());
  ASSERT_FALSE(err);
  EXPECT_EQ(migrateDatabase(bad, {}).Error(),
            "main.migrateDatabase: unable to open database file: an error occurred while setting database PRAGMA");

  // A closed client fails at the same stage as an unopenable file, and only the inner cause
  // differs. TearDown closes it once more, so Close has to bear being called twice.
  db_->Close();
  EXPECT_EQ(migrateDatabase(db_, {}).Error(),
            "main.migrateDatabase: sql: database is closed: an error occurred while setting database PRAGMA");
}

}  // namespace
}  // namespace dorvane::cmd::program
