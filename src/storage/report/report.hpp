// The error report: files the service could not accept, with a reason for
// the account's users (in Brazilian Portuguese).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "errors/errors.hpp"
#include "util/timestamp.hpp"

namespace dorvane::storage::report {

struct Report {
  util::Time Datetime;
  std::string Path;
  std::string Reason;
  bool operator==(const Report&) const = default;
};

// A report in log records: an object with "Datetime" (RFC 3339 with
// nanoseconds), "Path" and "Reason".
void to_json(nlohmann::json& j, const Report& r);

extern const error ErrUnsupportedXML;
extern const error ErrXMLTooBig;
extern const error ErrZIPTooBig;

inline constexpr const char* ReasonUnsupportedXML =
    "O arquivo XML n\u00e3o \u00e9 um documento v\u00e1lido: campo raiz '%s' n\u00e3o foi reconhecido";
inline constexpr const char* ReasonXMLTooBig = "O tamanho do arquivo XML excedeu o limite previsto (2MB)";
inline constexpr const char* ReasonZIPTooBig = "O tamanho do arquivo ZIP excedeu o limite previsto (50MB)";
inline constexpr const char* ReasonNoReadPermission =
    "O arquivo arquivo n\u00e3o pode ser processado, pois n\u00e3o possui permiss\u00e3o de leitura";
inline constexpr const char* ReasonFileGone =
    "O arquivo foi lido, por\u00e9m n\u00e3o foi encontrado na pasta no momento do envio";

// A report for an XML file refused for err (ErrUnsupportedXML with its root
// tag, ErrXMLTooBig, or anything else as a read failure).
Report NewXMLReport(const std::string& path, const std::string& rootTag, const error& err);
// A report for a ZIP file refused for err (ErrZIPTooBig, or a read failure).
Report NewZIPReport(const std::string& path, const error& err);

class Storage {
 public:
  virtual ~Storage() = default;
  // The 100 oldest rows, oldest first.
  virtual errors::Result<std::vector<Report>> FindAllOrdered() = 0;
  // Deletes the rows of the given reports' paths, all or none.
  virtual error Remove(const std::vector<Report>& reports) = 0;
  // Adds a row; fails when the path already has one.
  virtual error Write(const Report& r) = 0;
  // Up to `limit` of the oldest rows, oldest first, without removing them,
  // so that a caller can keep them until they are safely elsewhere. The
  // default gives at most the 100 rows of FindAllOrdered.
  virtual errors::Result<std::vector<Report>> FindOldest(int limit);
};

}  // namespace dorvane::storage::report
