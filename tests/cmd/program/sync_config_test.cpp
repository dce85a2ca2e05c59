/*
 * Checks how the program carries config.json into its database at start. syncConfigFromFile
 * compares the file with the stored configuration and the folder table, and seedFoldersFromConfig
 * fills that table from wiring.cfg as long as it is empty. A test writes the file, loads
 * wiring.cfg through stored(), makes the calls in that order and then looks at the tables and the
 * captured log records. wiring.cfg must be loaded first, because seeding takes its folders from
 * there.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "cmd/program/program.hpp"
#include "impl/logging/memory_hook.hpp"
#include "impl/storage/config/sqlite_client.hpp"
#include "impl/storage/folder/sqlite_client.hpp"
#include "storage/config/json.hpp"
#include "support/stores.hpp"
#include "platform/platform.hpp"

namespace dorvane::cmd::program {
namespace {

namespace logging = impl::logging;
using storage::config::Config;

// The time that seeded and replaced folder rows carry. folderRows writes the same one, so
// folderTable can be compared with literal text whichever way a row came in.
const std::string kNever = "0001-01-01T00:00:00Z";

// The program's wiring on a real migrated database, with config.json in a
// root directory chosen by DORVANE_ROOT.
class SyncConfigTest : public dorvane::testing::StoreTest {
 protected:
  void SetUp() override {
    // The base class goes first: the storages below are built on its db.
    StoreTest::SetUp();
    dorvane::platform::SetEnv("DORVANE_ROOT", tmp.Path().c_str());
    prg.wiring.deps.folderStorage = impl::storage::folder::NewSqlite3Storage(db);
    prg.wiring.deps.configStorage = impl::storage::config::NewSqlite3Storage(db);
    prg.wiring.logger = cap.logger->Base();
  }
  void TearDown() override {
    dorvane::platform::SetEnv("DORVANE_ROOT", std::nullopt);
    StoreTest::TearDown();
  }

  std::string path() const { return tmp.Join("config.json"); }
  // config.json as the setup program writes it.
  void writeFile(const Config& c) { tmp.Write("config.json", storage::config::ToIndentedJSON(c)); }
  // The defaults give the same login each time, so a test that passes only other folders changes
  // nothing but the folders.
  Config setupFile(std::vector<std::string> folders, std::string hash = "h1", std::string token = "jwt-1") {
    Config c = storage::config::NewConfig();
    c.Upload.Folders = std::move(folders);
    c.Download.Folder = "/data/down";
    c.Authenticated = true;
    c.Authentication.Hash = std::move(hash);
    c.Authentication.PairingToken = "p1";
    c.Authentication.AuthToken = std::move(token);
    c.Authentication.AccountID = 42;
    c.Client.UserEmail = "ana@example.com";
    return c;
  }
  // What the service reads after the migrations: the stored row over the file.
  Config stored() {
    auto [c, err] = prg.wiring.deps.configStorage->Find();
    EXPECT_FALSE(err) << err.Error();
    return c;
  }
  void folderRows(const std::vector<std::string>& paths) {
    // Rows are added to those already there. A failed ASSERT returns from this helper only; the
    // calling test goes on.
    for (const auto& p : paths) ASSERT_FALSE(prg.wiring.deps.folderStorage->Write({kNever, p}));
  }
  std::vector<std::string> folderTable() {
    std::vector<std::string> out;
    // Path and time are joined into one string and sorted by path, so the order of insertion does
    // not show in comparisons.
    auto rows = db->Query(impl::clients::sqlite3::kNoDeadline, "SELECT path || '|' || lastIndexed FROM folder ORDER BY path");
    while (rows.Next()) out.push_back(rows.Text(0));
    return out;
  }
  std::vector<logging::Record> records(const std::string& msg) {
    std::vector<logging::Record> out;
    for (auto& r : cap.hook->Records()) {
      if (r.Message == msg) out.push_back(r);
    }
    return out;
  }
  std::string field(const logging::Record& r, const std::string& key) {
    auto* v = r.Field(key);
    return v ? v->String() : "<none>";
  }

  // Declared before prg, whose initialiser uses cap.logger; members are initialised in the order
  // of declaration.
  logging::CapturingLogger cap = logging::NewCapturingLogger();
  program prg{programOptions{.logger = cap.logger}};
};

TEST_F(SyncConfigTest, FirstStartSeedsSecondStartDoesNothing) {
  writeFile(setupFile({"/docs/C"}));
  prg.wiring.cfg = stored();
  // With an empty folder table there is nothing to replace, so this call logs no change and leaves
  // the first row to the seeding below.
  ASSERT_FALSE(prg.syncConfigFromFile(path()));
  ASSERT_FALSE(prg.seedFoldersFromConfig());
  EXPECT_TRUE(records("Applied config.json changes to the database").empty());
  auto seeded = records("Seeded upload folders from config.json");
  ASSERT_EQ(seeded.size(), 1u);
  EXPECT_EQ(field(seeded[0], "count"), "1");
  EXPECT_EQ(folderTable(), (std::vector<std::string>{"/docs/C|" + kNever}));
  // The file alone supplied the configuration, and neither call copies it into the config table.
  EXPECT_EQ(one("SELECT COUNT(*) FROM config"), "0");

  // The watcher has since walked the folder and stored its sub-folders.
  folderRows({"/docs/C/2024", "/docs/C/2024/01"});
  // Drops the records of the first start, so the single one expected below belongs to the second.
  cap.hook->Reset();
  prg.wiring.cfg = stored();
  ASSERT_FALSE(prg.syncConfigFromFile(path()));
  ASSERT_FALSE(prg.seedFoldersFromConfig());
  auto all = cap.hook->Records();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Message, "Folder table already seeded, skipping bootstrap");
  EXPECT_EQ(all[0].Level, logging::Level::Debug);
  EXPECT_EQ(folderTable().size(), 3u);
}

TEST_F(SyncConfigTest, OtherFolderReplacesTheTable) {
  writeFile(setupFile({"/docs/C"}));
  prg.wiring.cfg = stored();
  // Both the old folder and its sub-folder have to go: the table must hold the /docs/D row alone
  // afterwards.
  folderRows({"/docs/C", "/docs/C/sub"});
  // wiring.cfg still holds /docs/C at this point, as it does when the file is changed between two
  // starts.
  writeFile(setupFile({"/docs/D"}));

  ASSERT_FALSE(prg.syncConfigFromFile(path()));
  EXPECT_EQ(folderTable(), (std::vector<std::string>{"/docs/D|" + kNever}));
  EXPECT_EQ(stored().Upload.Folders, (std::vector<std::string>{"/docs/D"}));
  // The configuration in memory must follow as well, or seeding and the rest of the program would
  // still use the old folder.
  EXPECT_EQ(prg.wiring.cfg.Upload.Folders, (std::vector<std::string>{"/docs/D"}));
  auto applied = records("Applied config.json changes to the database");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(field(applied[0], "folders_reindexed"), "true");
  // The file carries the same token as before, so a change of folders is not taken for a login.
  EXPECT_EQ(field(applied[0], "new_login"), "false");
  EXPECT_EQ(field(applied[0], "upload_folders"), "[/docs/D]");
  EXPECT_EQ(field(applied[0], "download_folder"), "/data/down");
}

TEST_F(SyncConfigTest, OutdatedOnlyForMissingOrForeignRows) {
  // The check reads every row: a large tree below the folder is in order.
  std::vector<std::string> subs;
  for (int i = 0; i < 60; ++i) subs.push_back("/docs/C/" + std::to_string(100 + i));
  // The table is outdated when a listed folder has no row of its own, or when a row is neither a
  // listed folder nor below one. "/docs/Cx" starts with "/docs/C" but no separator follows, so it
  // is foreign. An empty table or an empty list does not count as outdated.
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    std::vector<std::string> folders;
    bool outdated;
  } cases[] = {
      {"empty table", {}, {"/docs/C"}, false},
      {"no folders given", {"/docs/C"}, {}, false},
      {"sub-folders below", subs, {"/docs/C"}, true},  // the folder's own row is missing
      {"order ignored", {"/B", "/A"}, {"/A", "/B"}, false},
      {"prefix is no parent", {"/docs/C", "/docs/Cx"}, {"/docs/C"}, true},
      {"letter case counts", {"C:\\Data"}, {"c:\\data"}, true},
      {"windows sub-folder", {"C:\\Data", "C:\\Data\\2024"}, {"C:\\Data"}, false},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM folder");
    folderRows(c.rows);
    auto [outdated, err] = prg.folderTableOutdated(c.folders);
    EXPECT_FALSE(err) << c.name;
    EXPECT_EQ(outdated, c.outdated) << c.name;
  }
  exec("DELETE FROM folder");
  folderRows(subs);
  folderRows({"/docs/C"});
  // The 60 sub-folders alone were outdated above; the parent's own row is all that was missing.
  EXPECT_FALSE(prg.folderTableOutdated({"/docs/C"}).value);
}

TEST_F(SyncConfigTest, ListOrderCountsForTheRowNotForTheTable) {
  writeFile(setupFile({"/A", "/B"}));
  Config c = stored();
  // Makes the stored row differ from the file in order only, while the folder table holds the same
  // two paths.
  c.Upload.Folders = {"/B", "/A"};
  ASSERT_FALSE(prg.wiring.deps.configStorage->Write(c));
  prg.wiring.cfg = stored();
  folderRows({"/B", "/A"});

  ASSERT_FALSE(prg.syncConfigFromFile(path()));
  EXPECT_EQ(stored().Upload.Folders, (std::vector<std::string>{"/A", "/B"}));
  auto applied = records("Applied config.json changes to the database");
  ASSERT_EQ(applied.size(), 1u);
  // The row takes the file's order and the change is logged, but the folder rows are compared as a
  // set and stay.
  EXPECT_EQ(field(applied[0], "folders_reindexed"), "false");
}

TEST_F(SyncConfigTest, NewLoginIsTakenEvenWithTheSameHashAndPairingToken) {
  writeFile(setupFile({"/docs/C"}));
  Config c = stored();
  c.SetAsUnauthenticated();  // the server refused the account meanwhile
  ASSERT_FALSE(prg.wiring.deps.configStorage->Write(c));
  folderRows({"/docs/C"});

  // A restart with the same file changes nothing.
  prg.wiring.cfg = stored();
  ASSERT_FALSE(prg.syncConfigFromFile(path()));
  // The stored refusal outlasts a restart, although the file still says the client is
  // authenticated.
  EXPECT_FALSE(stored().Authenticated);
  EXPECT_TRUE(cap.hook->Records().empty());

  // The setup program run again: same hash and pairing token, new token.
  Config again = setupFile({"/docs/C"}, "h1", "jwt-2");
  // A second changed field, to show that the other login data is taken along with the token.
  again.Authentication.AccountantID = 7;
  writeFile(again);
  ASSERT_FALSE(prg.syncConfigFromFile(path()));
  Config now = stored();
  EXPECT_TRUE(now.Authenticated);
  EXPECT_EQ(now.Authentication.AuthToken, std::optional<std::string>("jwt-2"));
  EXPECT_EQ(now.Authentication.AccountantID, std::optional<int64_t>(7));
  auto applied = records("Applied config.json changes to the database");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(field(applied[0], "new_login"), "true");
}

TEST_F(SyncConfigTest, EmptyListKeepsFoldersAndBadFileFails) {
  writeFile(setupFile({"/docs/C"}));
  prg.wiring.cfg = stored();
  folderRows({"/docs/C"});
  // This file also lacks any authentication data; neither that nor the empty list is applied, and
  // no change is logged.
  tmp.Write("config.json", R"({"Upload": {"Folders": []}, "Download": {"Folder": "/data/down"}})");
  ASSERT_FALSE(prg.syncConfigFromFile(path()));
  EXPECT_EQ(prg.wiring.cfg.Upload.Folders, (std::vector<std::string>{"/docs/C"}));
  EXPECT_EQ(folderTable(), (std::vector<std::string>{"/docs/C|" + kNever}));
  EXPECT_TRUE(cap.hook->Records().empty());

  tmp.Write("config.json", "{not json");
  error err = prg.syncConfigFromFile(path());
  ASSERT_TRUE(err);
  // The error begins with the name of the method; for a missing file the text must also contain
  // its path.
  EXPECT_EQ(err.Error().rfind("program.syncConfigFromFile: ", 0), 0u) << err.Error();
  err = prg.syncConfigFromFile(tmp.Join("missing.json"));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find("missing.json"), std::string::npos) << err.Error();
}

TEST_F(SyncConfigTest, SeedingWithoutFoldersOnlyWarns) {
  prg.wiring.cfg = storage::config::NewConfig();
  // Having no folders is not an error: the call succeeds, logs a warning and leaves the table
  // empty.
  ASSERT_FALSE(prg.seedFoldersFromConfig());
  auto warned = records("No upload folders configured in config");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].Level, logging::Level::Warning);
  EXPECT_TRUE(folderTable().empty());
}

}  // namespace
}  // namespace dorvane::cmd::program
