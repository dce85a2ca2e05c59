#include "impl/services/report/generator/generator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "impl/logging/memory_hook.hpp"
#include "impl/services/report/generator/instrumenting.hpp"
#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/unprivileged.hpp"
#endif

namespace dorvane::impl::services::report::generator {
namespace {

using dorvane::storage::report::Report;
using dorvane::testing::ReadAll;
using dorvane::testing::TempDir;

// 5 March 2020 at 23:30 in São Paulo is already 6 March in UTC: the date is
// taken in the time's own zone.
const util::Time kMarch5 = util::Time{1583461800, 0, -3 * 3600};

TEST(CSVGeneratorTest, WritesHeaderDatesAndQuotedFieldsExactly) {
  TempDir dir;
  const std::string path = dir.Join("report.csv");
  std::vector<Report> rows = {
      {kMarch5, "C:\\Notas\\a,b.xml", "O arquivo XML n\u00e3o \u00e9 um documento v\u00e1lido: campo raiz 'x' n\u00e3o foi reconhecido"},
      {util::Time{0, 0, 0}, " lead.xml", "diz \"oi\""},
      {util::Time{86400 * 40, 0, 3600}, "linha\nquebrada\r.xml", ""},
      {util::Time{86400 * 40, 0, 3600}, "\u00a0nbsp.xml", "tab\tinside"},
  };
  ASSERT_FALSE(NewCSVGenerator(path)->Write(rows));
  EXPECT_EQ(ReadAll(path),
            "Data de envio,Caminho do arquivo,Motivo\n"
            "05/03/2020,\"C:\\Notas\\a,b.xml\",O arquivo XML n\u00e3o \u00e9 um documento v\u00e1lido: campo raiz 'x' n\u00e3o foi reconhecido\n"
            "01/01/1970,\" lead.xml\",\"diz \"\"oi\"\"\"\n"
            "10/02/1970,\"linha\nquebrada\r.xml\",\n"
            "10/02/1970,\"\u00a0nbsp.xml\",tab\tinside\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// Reads the file back with Python's csv module, independent of our writer.
std::vector<std::vector<std::string>> readWithPython(const std::string& csvPath, const TempDir& dir) {
  const std::string script = dir.Write("read.py",
                                       "import csv, json, sys\n"
                                       "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                       "    print(json.dumps(list(csv.reader(f))))\n");
  FILE* p = ::popen(("python3 " + script + " " + csvPath).c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return {};
  return nlohmann::json::parse(out).get<std::vector<std::vector<std::string>>>();
}

TEST(CSVGeneratorTest, AwkwardPathsAndAccentedReasonsRoundTripThroughAnIndependentReader) {
  TempDir dir;
  const std::string path = dir.Join("report.csv");
  std::vector<Report> rows = {
      {kMarch5, "C:\\Meus Documentos\\nota, fiscal.xml", "O tamanho do arquivo XML excedeu o limite previsto (2MB)"},
      {kMarch5, "/srv/\"aspas\"/x.xml", "O arquivo arquivo n\u00e3o pode ser processado, pois n\u00e3o possui permiss\u00e3o de leitura"},
      {kMarch5, "duas\nlinhas\r\nx.xml", "a\u00e7\u00e3o \u00e9 \u00e0 vista: \u00ea\u00f4\u00fc"},
      {kMarch5, "  espa\u00e7o.xml", " motivo com espa\u00e7o "},
      {kMarch5, "", "\"\""},
  };
  ASSERT_FALSE(NewCSVGenerator(path)->Write(rows));
  auto records = readWithPython(path, dir);
  ASSERT_EQ(records.size(), rows.size() + 1);
  EXPECT_EQ(records[0], (std::vector<std::string>{"Data de envio", "Caminho do arquivo", "Motivo"}));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(records[i + 1], (std::vector<std::string>{"05/03/2020", rows[i].Path, rows[i].Reason})) << i;
  }
}

#ifndef _WIN32  // a folder's mode bits refuse the new file; a Windows folder has none
TEST(CSVGeneratorTest, FailedWriteKeepsThePreviousFileAndLogsTheError) {
  TempDir dir;
  const std::string path = dir.Join("report.csv");
  auto log = logging::NewCapturingLogger();
  auto gen = WrapLogger(NewCSVGenerator(path), log.logger->Base());
  ASSERT_FALSE(gen->Write({{kMarch5, "a.xml", "r"}, {kMarch5, "b.xml", "r"}}));
  const std::string before = ReadAll(path);

  ::chmod(dir.Path().c_str(), 0500);
  error err;
  {
    testing::FilePermissionsBind unprivileged;
    if (!unprivileged.Active()) GTEST_SKIP() << "cannot drop file capabilities";
    err = gen->Write({{kMarch5, "c.xml", "r"}});
  }
  ::chmod(dir.Path().c_str(), 0700);
  ASSERT_TRUE(err);
  // The temporary file beside the report could not be made.
  EXPECT_EQ(err.Error().rfind("reportGenerator.Write: open " + path.substr(0, path.rfind('/') + 1) + ".dorvane-", 0), 0u) << err.Error();
  EXPECT_NE(err.Error().find(".tmp: Permission denied"), std::string::npos) << err.Error();
  EXPECT_EQ(ReadAll(path), before);

  auto recs = log.hook->Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].Message, "CSV report was successfully written");
  EXPECT_EQ(recs[0].Level, logging::Level::Info);
  EXPECT_EQ(recs[0].Field("total")->Int(), 2);
  EXPECT_NE(recs[0].Field("took"), nullptr);
  EXPECT_EQ(recs[1].Message, "An error occurred while writing the report in CSV format");
  EXPECT_EQ(recs[1].Level, logging::Level::Error);
  EXPECT_EQ(recs[1].Field("error")->Err(), err);
}
#endif

}  // namespace
}  // namespace dorvane::impl::services::report::generator
