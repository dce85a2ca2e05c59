/*
 * Checks the embedded SQL steps and the lookup that unpacks them. The first test goes through the
 * public functions and pins the real names, in order, with one step's exact text. The second hands
 * assetFrom a small table of its own, built from gzip streams that are whole, cut short, altered
 * or not gzip, so that each failure text can be checked without touching the embedded data.
 */
#include "cmd/program/assets.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace dorvane::cmd::program {
namespace {

// Packs text as one gzip member in a single deflate call. Adding 16 to MAX_WBITS asks zlib for a
// gzip header and trailer instead of its own wrapper.
std::vector<unsigned char> gzip(const std::string& text) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Z_FINISH reports Z_STREAM_END in one call only if all the output fits, so the buffer starts at
  // zlib's upper bound plus a margin and is cut to total_out afterwards.
  std::vector<unsigned char> out(deflateBound(&zs, text.size()) + 32);
  zs.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(AssetTest, EmbeddedStepsAreInOrder) {
  const std::vector<std::string> want = {
      "01_create_file_table.up.sql",
      "02_create_config_table.up.sql",
      "03_create_folder_table.up.sql",
      "04_create_statistic_table.up.sql",
      "05_create_error_report_table.up.sql",
      "06_alter_config_add_download_column.up.sql",
      "07_alter_statistic_table_add_download_columns.up.sql",
      "08_alter_config_table_add_tour_column.up.sql",
      "09_alter_config_table_add_is_new_plans_packaging_column.up.sql",
      "10_alter_file_table_add_identity_columns.up.sql",
      "11_alter_statistic_table_add_next_day_columns.up.sql",
      "12_create_seen_file_table.up.sql",
      "13_alter_statistic_table_add_last_activity_columns.up.sql",
  };
  // Compares order as well as content. The two-digit prefixes make name order equal step order, so
  // 10 sorts after 09.
  EXPECT_EQ(AssetNames(), want);
  auto [text, err] = Asset("06_alter_config_add_download_column.up.sql");
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(text, "ALTER TABLE config ADD COLUMN download TEXT;\n");
  EXPECT_EQ(Asset("nope.sql").err.Error(), "Asset nope.sql not found");
}

TEST(AssetTest, NamesAndFailures) {
  const std::string sql = "CREATE TABLE t (a TEXT);\n";
  const auto good = gzip(sql);
  // A gzip trailer is eight bytes, a CRC-32 and then the length. Dropping six leaves two bytes of
  // the CRC, so the data is complete but the trailer ends early.
  const auto truncated = std::vector<unsigned char>(good.begin(), good.begin() + good.size() - 6);
  auto badChecksum = good;
  // The CRC fills the bytes from size - 8 to size - 5, so this flips its last byte and leaves the
  // compressed data and the length alone.
  badChecksum[badChecksum.size() - 5] ^= 0xff;
  const unsigned char notGzip[] = "CREATE TABLE plain (a TEXT);";
  // The entries hold bare pointers into the vectors above, which must stay alive and unchanged
  // while the table is used.
  const std::vector<EmbeddedAsset> table = {
      {"migrations/01_t.up.sql", good.data(), good.size()},
      {"bad/truncated.sql", truncated.data(), truncated.size()},
      {"bad/checksum.sql", badChecksum.data(), badChecksum.size()},
      {"bad/plain.sql", notGzip, sizeof notGzip - 1},
  };
  struct Case {
    const char* name;
    const char* text;
    const char* err;
  };
  // A backslash in the requested name matches a slash in the table, but the folder part is still
  // required. Messages give the name as requested first and then, for read errors, the name as
  // stored.
  const Case cases[] = {
      {"migrations/01_t.up.sql", sql.c_str(), ""},
      {"migrations\\01_t.up.sql", sql.c_str(), ""},
      {"migrations\\02_t.up.sql", "", "Asset migrations\\02_t.up.sql not found"},
      {"01_t.up.sql", "", "Asset 01_t.up.sql not found"},
      {"bad\\truncated.sql", "", "Asset bad\\truncated.sql can't read by error: Read \"bad/truncated.sql\": unexpected EOF"},
      {"bad/checksum.sql", "", "Asset bad/checksum.sql can't read by error: Read \"bad/checksum.sql\": gzip: invalid checksum"},
      {"bad/plain.sql", "", "Asset bad/plain.sql can't read by error: Read \"bad/plain.sql\": gzip: invalid header"},
  };
  for (const auto& c : cases) {
    auto [text, err] = assetFrom(table, c.name);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(err.Error(), c.err) << c.name;
  }
}

}  // namespace
}  // namespace dorvane::cmd::program
