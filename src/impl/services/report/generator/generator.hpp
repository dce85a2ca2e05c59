// Writes the error report as a CSV file: UTF-8 without a byte-order mark,
// LF line ends, the header "Data de envio,Caminho do arquivo,Motivo", then
// one record per report (date as dd/mm/yyyy, path, reason).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/report/report.hpp"

namespace dorvane::impl::services::report::generator {

namespace storage = dorvane::storage;

namespace api = dorvane::services::report;

class csvGenerator final : public api::Generator {
 public:
  explicit csvGenerator(std::string filename) : filename(std::move(filename)) {}
  // The file is written under a temporary name in its folder, flushed to
  // disk and renamed into place, so the previous file is replaced whole or
  // not at all.
  error Write(const std::vector<storage::report::Report>& reports) override;

 private:
  std::string filename;
};

std::shared_ptr<api::Generator> NewCSVGenerator(std::string filename);

// One CSV record with its line feed. A field is quoted when it holds a
// comma, a double quote, a CR or LF, or begins with white space; inside
// quotes a double quote is doubled.
std::string CSVRecord(const std::vector<std::string_view>& fields);

}  // namespace dorvane::impl::services::report::generator
