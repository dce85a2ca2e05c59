/*
 * Fetches remote settings and lays them over the local configuration, which stays in force
 * wherever the answer is silent or unacceptable. GetCustom sends the request and checks the
 * status, ApplyResponse parses the body, and merge walks its sections, where each kind of value
 * has its own rule for being taken. There are two sorts of trouble: a value that breaks a rule is
 * recorded as refused and the reading goes on, while a member of the wrong JSON type fails the
 * whole answer. On failure the caller gets its own configuration back beside the error.
 */
#include "impl/services/customcfg/customcfg.hpp"

#include <utility>
#include <vector>

#include "contract/contract.hpp"
#include "storage/config/files.hpp"
#include "util/json_fields.hpp"

namespace dorvane::impl::services::customcfg {

namespace storage = dorvane::storage;

namespace http = clients::http;
using storage::config::Config;

namespace {

constexpr util::Duration kDefaultTimeout = std::chrono::seconds(60);

// A remote wait longer than this would silence its routine for good.
constexpr util::Duration kMaxDuration = std::chrono::hours(24);

// Reads one section of the answer and lays its members over the record by
// the rule of each. The first member of the wrong JSON type ends the
// reading, as a decoding failure of the whole answer.
class section {
 public:
  section(const util::JSONObject& parent, std::string name, std::vector<refusal>& refused, error& err)
      : name_(std::move(name)), refused_(refused), err_(err) {
    // The error is shared by reference among all sections, so after the first failure later
    // sections stay empty and their reads do nothing.
    if (err_) return;
    // The dotted name serves the refusal records, while the lookup in the parent needs only its
    // last part.
    auto [obj, oerr] = parent.Object(last(name_));
    obj_ = std::move(obj);
    err_ = oerr;
  }
  // A nested section shares its parent's refusal list and error, and extends its name, as in
  // Data.Logging.File.
  section(const section& parent, const std::string& name)
      : section(parent.obj_, parent.name_ + "." + name, parent.refused_, parent.err_) {}

  void Text(const char* member, std::string& dst) { read(member, dst); }
  // Taken when it parses, is above zero and at most a day.
  void Duration(const char* member, util::Duration& dst) {
    std::string text;
    if (!read(member, text) || text.empty()) return;
    auto [d, perr] = util::ParseDuration(text);
    // Text that does not parse keeps the local value without a record; only a parsed value out of
    // range, such as 25 hours, is refused.
    if (perr) return;
    if (d <= util::Duration::zero() || d > kMaxDuration) return refuse(member, text);
    dst = d;
  }
  // Taken when it is above zero (0 means "not set").
  void Integer(const char* member, int& dst) {
    // Reading into a local variable keeps the setting untouched until the value has passed: 0 is
    // skipped, -5 is refused and 5 is taken.
    int v = 0;
    if (!read(member, v) || v == 0) return;
    if (v < 0) return refuse(member, std::to_string(v));
    dst = v;
  }
  // Taken when not null.
  void Optional(const char* member, std::optional<int64_t>& dst) {
    int64_t v = 0;
    const auto* m = obj_.Member(member);
    // Null is ruled out before the read, so it keeps the local id. Unlike in Integer, a 0 is taken
    // here.
    if (!m || m->is_null() || !read(member, v)) return;
    dst = v;
  }
  // Taken when not empty, an absolute http or https URL, and, with a local
  // API version, when the answer's API version of the section equals it.
  void Endpoint(const char* member, std::string& dst, const std::string* localVersion) {
    std::string url, version;
    if (!read(member, url)) return;
    if (localVersion && !read("APIVersion", version)) return;
    // An empty URL or another API version is passed over silently, and before the URL is parsed.
    // With a local version of v1, an endpoint sent for v2 is ignored, and only one sent for v1 can
    // be refused as malformed.
    if (url.empty() || (localVersion && version != *localVersion)) return;
    if (http::ParseURL(url)) return refuse(member, url);
    dst = url;
  }
  void LogFilename(const char* member, std::string& dst) {
    std::string name;
    if (!read(member, name) || name.empty()) return;
    auto safe = storage::config::SafeLogFilename(name);
    if (!safe) return refuse(member, name);
    // The name returned by the check is stored, not the raw text of the answer.
    dst = *safe;
  }

 private:
  // Data.Download.Search gives Search, and a name without a dot is returned whole.
  static std::string last(const std::string& dotted) {
    size_t dot = dotted.rfind('.');
    return dot == std::string::npos ? dotted : dotted.substr(dot + 1);
  }
  // The first failed read sets the shared error and returns false, as does every read after it,
  // which is how the rule methods know to leave their target alone.
  template <class T>
  bool read(const char* member, T& out) {
    if (err_) return false;
    err_ = obj_.Get(member, out);
    return !err_;
  }
  // Recording a refusal does not set the shared error, so the members that follow are still read.
  void refuse(const char* member, std::string value) {
    refused_.push_back({name_ + "." + member, std::move(value)});
  }

  util::JSONObject obj_;
  std::string name_;
  std::vector<refusal>& refused_;
  error& err_;
};

// Lays the answer's Data over cfg, section by section.
error merge(const util::JSONObject& body, Config& cfg, std::vector<refusal>& refused) {
  // Declared before the sections because each of them holds a reference to it.
  error err;
  section data(body, "Data", refused, err);
  if (err) return err;
  std::string link;  // a missing member empties the link
  data.Text("ClientDetailLink", link);
  cfg.SetClientDetailLink(link);

  // No endpoint is read for this section, so the address that the settings are fetched from stays
  // the local one.
  section cc(data, "ConfigChecker");
  cc.Duration("Interval", cfg.ConfigChecker.Interval);
  cc.Duration("Timeout", cfg.ConfigChecker.Timeout);

  section hc(data, "HealthChecker");
  hc.Duration("Interval", cfg.HealthChecker.Interval);
  hc.Duration("Timeout", cfg.HealthChecker.Timeout);
  // The local API version is passed for comparison only and is never changed by the answer.
  hc.Endpoint("Endpoint", cfg.HealthChecker.Endpoint, &cfg.HealthChecker.APIVersion);

  section st(data, "Statistics");
  st.Duration("Interval", cfg.StatisticChecker.Interval);
  st.Duration("Timeout", cfg.StatisticChecker.Timeout);
  st.Endpoint("Endpoint", cfg.StatisticChecker.Endpoint, &cfg.StatisticChecker.APIVersion);

  section up(data, "Upload");
  up.Duration("Interval", cfg.Upload.Interval);
  up.Duration("Timeout", cfg.Upload.Timeout);
  up.Integer("MaxFilesToUpload", cfg.Upload.MaxFilesToUpload);
  up.Endpoint("Endpoint", cfg.Upload.Endpoint, &cfg.Upload.APIVersion);

  section au(data, "Authentication");
  au.Duration("Timeout", cfg.Authentication.Timeout);
  au.Endpoint("Endpoint", cfg.Authentication.Endpoint, &cfg.Authentication.APIVersion);
  au.Optional("AccountID", cfg.Authentication.AccountID);
  au.Optional("AccountantID", cfg.Authentication.AccountantID);

  section ix(data, "Indexing");
  ix.Duration("Interval", cfg.Indexing.Interval);
  ix.Integer("XMLMaxSizeInMb", cfg.Indexing.XMLMaxSizeInMb);
  ix.Integer("ZIPMaxSizeInMb", cfg.Indexing.ZIPMaxSizeInMb);

  section lg(data, "Logging");
  section ls(lg, "Logstash");
  ls.Integer("BatchSize", cfg.Logging.Logstash.BatchSize);
  // The null pointer turns the version comparison off, so the URL rule alone decides for the log
  // collector.
  ls.Endpoint("Endpoint", cfg.Logging.Logstash.Endpoint, nullptr);
  section lf(lg, "File");
  lf.LogFilename("Filename", cfg.Logging.File.Filename);
  lf.Integer("MaxSize", cfg.Logging.File.MaxSize);
  lf.Integer("MaxAge", cfg.Logging.File.MaxAge);
  lf.Integer("MaxBackups", cfg.Logging.File.MaxBackups);

  section er(data, "ErrorReport");
  er.Duration("Interval", cfg.ErrorReport.Interval);
  er.Duration("Timeout", cfg.ErrorReport.Timeout);
  er.Endpoint("Endpoint", cfg.ErrorReport.Endpoint, &cfg.ErrorReport.APIVersion);
  // The member's name in the answer differs from that of the setting it fills.
  er.Integer("MaxErrorsPerFile", cfg.ErrorReport.MaxRowsPerReport);

  section dl(data, "Download");
  dl.Duration("Interval", cfg.Download.Interval);
  dl.Duration("Timeout", cfg.Download.Timeout);
  section ds(dl, "Search");
  ds.Endpoint("Endpoint", cfg.Download.Search.Endpoint, &cfg.Download.Search.APIVersion);
  section dr(dl, "Remove");
  dr.Endpoint("Endpoint", cfg.Download.Remove.Endpoint, &cfg.Download.Remove.APIVersion);
  section dp(dl, "Permission");
  dp.Endpoint("Endpoint", cfg.Download.Permission.Endpoint, &cfg.Download.Permission.APIVersion);
  dp.Duration("Timeout", cfg.Download.Permission.Timeout);
  // One check at the end is enough, since nothing is read after the first failure. By then cfg may
  // be partly changed, so the caller must discard it on error.
  return err;
}

}  // namespace

errors::Result<Config> ApplyResponse(std::string_view body, const Config& cfg, std::vector<refusal>& refused) {
  // The merge works on a copy, so settings laid over before a failure are thrown away and cfg is
  // returned as it came in. The refusal list may still hold entries from the failed merge.
  Config out = cfg;
  util::JSONObject root;
  error perr = util::ParseJSONObject(body, root);
  if (!perr) perr = merge(root, out, refused);
  if (perr) {
    return {cfg, errors::E(errors::Op("customcfg.parseResponse"),
                           errors::New(perr.Error() + ": " +
                                       util::Sprintf("failed to unmarshal http response: %s",
                                                     http::BodyPrefix(body))))};
  }
  return {std::move(out), {}};
}

errors::Result<Config> client::GetCustom(const Config& cfg) {
  const errors::Op op("customcfg.GetCustom");
  const std::string& endpoint = cfg.ConfigChecker.Endpoint;
  if (endpoint.empty()) return {cfg, errors::E(op, "empty base URL")};
  auto [resp, err] = httpClient->Do(
      {.method = "GET",
       .url = endpoint,
       .headers = {{contract::kAuthorizationTokenHeader, cfg.Authentication.AuthToken.value_or("")}}});
  if (err) return {cfg, errors::E(op, err)};
  // This test must precede the general one below, which would otherwise report a 401 without the
  // status error that marks refused credentials.
  if (resp.status == 401) return {cfg, errors::E(op, errors::HTTPStatus(401), "unauthorized credential")};
  if (resp.status != contract::kConfig.successStatus) {
    return {cfg, errors::E(op, errors::Errorf("request returned a HTTP status code error: %d and content: %s",
                                              resp.status, http::BodyPrefix(resp.body)))};
  }

  std::vector<refusal> refused;
  auto [out, perr] = ApplyResponse(resp.body, cfg, refused);
  if (perr) return {cfg, errors::E(op, perr)};
  // Refusals are logged only once the whole answer has been accepted; after a decoding failure the
  // error alone is returned.
  for (const auto& r : refused) {
    logger.WithFields({{"member", r.member}, {"value", r.value}}).Warn("Remote setting refused, keeping the local value");
  }
  return {std::move(out), {}};
}

std::shared_ptr<api::Service> NewClient(std::shared_ptr<const http::HTTPClient> httpClient, logging::Entry logger) {
  return std::make_shared<client>(std::move(httpClient), std::move(logger));
}

std::shared_ptr<api::Service> NewClient(util::Duration timeout, logging::Entry logger) {
  return NewClient(std::make_shared<http::Client>(timeout, kDefaultTimeout), std::move(logger));
}

}  // namespace dorvane::impl::services::customcfg
