/*
 * Drives the log writer through size-based rotation, pruning of old backups and refusal to write
 * through links. A write that would push the file past the limit first moves the current file to a
 * name carrying the time, then starts a fresh one. The time comes from the fixture's clock_, which
 * tests move by hand, so backup names can be predicted exactly. Pruning runs on the first open and
 * on rotation, and its result is checked as soon as Write returns.
 */
#include "impl/logging/file/rotating_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace dorvane::impl::logging::file {
namespace {

constexpr size_t kMB = 1024 * 1024;

class RotatingWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2020-02-17T13:05:30.123Z
    clock_ = util::Time::FromUnix(util::DaysFromCivil(2020, 2, 17) * 86400 + 13 * 3600 + 5 * 60 + 30, 123000000);
  }

  // MaxSize is in units of 1 MiB and MaxAge in days, and 0 for MaxAge or MaxBackups turns that
  // limit off. The lambda reads clock_ through this, so a later advance reaches a writer that
  // already exists. The logs folder is not made here; the writer creates it when needed.
  RotatingWriterConfig config(int maxSize, int maxAge, int maxBackups) {
    RotatingWriterConfig c;
    c.Filename = (dir_ / "logs" / "backend.log").string();
    c.MaxSize = maxSize;
    c.MaxAge = maxAge;
    c.MaxBackups = maxBackups;
    c.Now = [this] { return clock_; };
    return c;
  }
  // Lists all but the live log, so files that are not backups appear too. Directory order is
  // unspecified, hence the sort; with fixed-width stamps, name order is also time order. The
  // iterator throws when logs does not exist.
  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_ / "logs")) {
      std::string n = e.path().filename().string();
      if (n != "backend.log") out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void advance(int64_t seconds) { clock_.unix += seconds; }

  testing::TempDir tmp_;
  // tmp_ has to be declared before dir_, because members are initialised in declaration order and
  // dir_ uses its path.
  fs::path dir_ = tmp_.Path();
  util::Time clock_;
};

TEST_F(RotatingWriterTest, BackupNameIsUTCWithMilliseconds) {
  util::Time local = clock_;
  // Only the zone offset changes, not the instant, so the name must still say 13-05-30 and not the
  // local 10-05-30.
  local.offset = -3 * 3600;
  EXPECT_EQ(RotatingWriter::BackupName("logs/backend.log", local),
            (fs::path("logs") / "backend-2020-02-17T13-05-30.123.log").string());
  EXPECT_EQ(RotatingWriter::BackupName("db.log", clock_), "db-2020-02-17T13-05-30.123.log");
}

TEST_F(RotatingWriterTest, AppendsToExistingFileAndRotatesWhenItWouldPassTheLimit) {
  fs::create_directories(dir_ / "logs");
  std::string old(700 * 1024, 'o');
  std::ofstream(dir_ / "logs" / "backend.log", std::ios::binary) << old;

  RotatingWriter w(config(1, 0, 0));
  std::string small = "new line\n";
  auto [n, err] = w.Write(small);
  ASSERT_FALSE(err);
  EXPECT_EQ(n, small.size());
  EXPECT_EQ(read(dir_ / "logs" / "backend.log"), old + small);
  EXPECT_TRUE(backups().empty());

  // 700 KiB + 9 + 400 KiB passes 1 MiB: the old content moves to the backup.
  std::string big(400 * 1024, 'b');
  ASSERT_FALSE(w.Write(big).err);
  EXPECT_THAT(backups(), ::testing::ElementsAre("backend-2020-02-17T13-05-30.123.log"));
  EXPECT_EQ(read(dir_ / "logs" / "backend-2020-02-17T13-05-30.123.log"), old + small);
  EXPECT_EQ(read(dir_ / "logs" / "backend.log"), big);
}

TEST_F(RotatingWriterTest, TooLargeWriteFails) {
  RotatingWriter w(config(1, 0, 0));
  auto [n, err] = w.Write(std::string(kMB + 1, 'x'));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(err.Error(), "write length 1048577 exceeds maximum file size 1048576");
  // Exactly 1048576 bytes is still allowed; one more is refused with a count of 0.
  EXPECT_FALSE(w.Write(std::string(kMB, 'x')).err);
}

TEST_F(RotatingWriterTest, KeepsOnlyMaxBackupsNewest) {
  RotatingWriter w(config(1, 0, 2));
  // Two chunks make 1200 KiB, over the 1024 KiB limit, so the file holds one at a time. A backup
  // is stamped with the time of its rotation, not of its first write.
  std::string chunk(600 * 1024, 'c');
  for (int i = 0; i < 6; ++i) {  // every write after the first rotates
    ASSERT_FALSE(w.Write(chunk).err);
    advance(1);
  }
  // Rotations at :31 .. :35; the two newest stay.
  EXPECT_THAT(backups(), ::testing::ElementsAre("backend-2020-02-17T13-05-34.123.log",
                                                "backend-2020-02-17T13-05-35.123.log"));
}

TEST_F(RotatingWriterTest, RotationsWithinOneMillisecondKeepEveryBackup) {
  RotatingWriter w(config(1, 0, 0));
  for (char c : std::string("abcdef")) ASSERT_FALSE(w.Write(std::string(600 * 1024, c)).err);  // clock stands still
  // Five rotations: the taken names move the stamp on, oldest chunk first.
  EXPECT_THAT(backups(), ::testing::ElementsAre(
                             "backend-2020-02-17T13-05-30.123.log", "backend-2020-02-17T13-05-30.124.log",
                             "backend-2020-02-17T13-05-30.125.log", "backend-2020-02-17T13-05-30.126.log",
                             "backend-2020-02-17T13-05-30.127.log"));
  EXPECT_EQ(read(dir_ / "logs" / "backend-2020-02-17T13-05-30.123.log"), std::string(600 * 1024, 'a'));
  EXPECT_EQ(read(dir_ / "logs" / "backend-2020-02-17T13-05-30.127.log"), std::string(600 * 1024, 'e'));
  EXPECT_EQ(read(dir_ / "logs" / "backend.log"), std::string(600 * 1024, 'f'));
}

TEST_F(RotatingWriterTest, DeletesBackupsOlderThanMaxAgeAtRotationAndAtStart) {
  fs::create_directories(dir_ / "logs");
  // Left by an earlier run two days ago, plus files that are not backups.
  std::ofstream(dir_ / "logs" / "backend-2020-02-15T13-05-30.123.log") << "stale";
  // Neither name fits the backup pattern: this one has no readable time, the next has another
  // prefix. Pruning must leave both alone.
  std::ofstream(dir_ / "logs" / "backend-notatime.log") << "keep";
  std::ofstream(dir_ / "logs" / "database-2020-01-01T00-00-00.000.log") << "keep";

  RotatingWriter w(config(1, 1, 0));
  std::string chunk(600 * 1024, 'c');
  ASSERT_FALSE(w.Write(chunk).err);  // first open prunes the stale backup
  EXPECT_THAT(backups(), ::testing::ElementsAre("backend-notatime.log", "database-2020-01-01T00-00-00.000.log"));

  ASSERT_FALSE(w.Write(chunk).err);  // rotation at 13:05:30.123
  advance(23 * 3600);
  ASSERT_FALSE(w.Write(chunk).err);  // a day has not passed: both backups stay
  EXPECT_EQ(backups().size(), 4u);
  // The clock is now 25 hours past the first rotation and 2 hours past the second, so just one
  // backup expires.
  advance(2 * 3600);
  ASSERT_FALSE(w.Write(chunk).err);  // now the first backup is over a day old
  EXPECT_THAT(backups(), ::testing::ElementsAre("backend-2020-02-18T12-05-30.123.log",
                                                "backend-2020-02-18T14-05-30.123.log", "backend-notatime.log",
                                                "database-2020-01-01T00-00-00.000.log"));
}

// The service writes its log with full privileges in a folder others may
// reach: a link at the file's name or at its folder is never written through.
TEST_F(RotatingWriterTest, NeverWritesThroughALink) {
  const fs::path secret = dir_ / "shadow";
  fs::create_directories(dir_ / "elsewhere");
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool refused;  // else the link is moved aside and a fresh file started
  } cases[] = {
      {"link at the file",
       [&] {
         fs::create_directories(dir_ / "logs");
         fs::create_symlink(secret, dir_ / "logs" / "backend.log");
       },
       false},
      {"dangling link at the file",
       [&] {
         fs::create_directories(dir_ / "logs");
         fs::create_symlink(dir_ / "gone", dir_ / "logs" / "backend.log");
       },
       false},
      {"link at the folder", [&] { fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "logs"); }, true},
  };
  for (const auto& c : cases) {
    // remove_all deletes a planted link without touching its target, so each case starts with no
    // logs folder.
    fs::remove_all(dir_ / "logs");
    { std::ofstream(secret) << "root:x:0:0"; }
    c.plant();
    RotatingWriter w(config(1, 0, 0));
    auto [n, err] = w.Write("line\n");
    EXPECT_EQ(static_cast<bool>(err), c.refused) << c.name;
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(read(secret), "root:x:0:0") << c.name;
    // Opening a dangling link for creation would make its target, so gone must still be absent.
    EXPECT_FALSE(fs::exists(dir_ / "gone")) << c.name;
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere")) << c.name;
    if (!c.refused) {
      // symlink_status does not follow links, so a link left in place would show up here.
      EXPECT_EQ(fs::symlink_status(dir_ / "logs" / "backend.log").type(), fs::file_type::regular) << c.name;
      EXPECT_EQ(read(dir_ / "logs" / "backend.log"), "line\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace dorvane::impl::logging::file
