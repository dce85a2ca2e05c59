/*
 * Builds error reports from a failure and supplies the default limited read of stored ones. Both
 * builders start from the read-permission reason and replace it only for an error they recognise.
 */
#include "storage/report/report.hpp"

#include <nlohmann/json.hpp>

namespace dorvane::storage::report {

const error ErrUnsupportedXML = errors::New("Unsupported XML");
const error ErrXMLTooBig = errors::New("XML is too big");
const error ErrZIPTooBig = errors::New("ZIP is too big");

Report NewXMLReport(const std::string& path, const std::string& rootTag, const error& err) {
  Report r{util::Now(), path, ReasonNoReadPermission};
  if (err == ErrUnsupportedXML) {
    // The reason text holds one %s, filled with the root tag; the other reasons ignore rootTag.
    r.Reason = util::Sprintf(ReasonUnsupportedXML, rootTag);
  } else if (err == ErrXMLTooBig) {
    r.Reason = ReasonXMLTooBig;
  }
  return r;
}

errors::Result<std::vector<Report>> Storage::FindOldest(int limit) {
  auto res = FindAllOrdered();
  // Only ever shortens: a limit of 0 gives an empty list, and a negative limit leaves the rows
  // uncut.
  if (!res.err && limit >= 0 && res.value.size() > static_cast<size_t>(limit)) res.value.resize(limit);
  return res;
}

void to_json(nlohmann::json& j, const Report& r) {
  j = nlohmann::json::object();
  j["Datetime"] = util::FormatRFC3339Nano(r.Datetime);
  j["Path"] = r.Path;
  j["Reason"] = r.Reason;
}

Report NewZIPReport(const std::string& path, const error& err) {
  Report r{util::Now(), path, ReasonNoReadPermission};
  if (err == ErrZIPTooBig) r.Reason = ReasonZIPTooBig;
  return r;
}

}  // namespace dorvane::storage::report
