/*
 * Lays stored sections over a loaded configuration record. A section's text passes through
 * readSection into a temporary of the section's type, and only after that succeeds does the Parse
 * function touch `cfg`, so a failed read cannot leave a half-merged section. Fields then move by
 * plain assignment, ifSet or versionGate, and the choice made for a field decides whether a zero
 * in the store wins over the loaded value. The functions share no state and touch separate
 * sections, so they may run in any order, but the record must have been loaded before them.
 */
#include "storage/config/parsers.hpp"

#include "storage/config/json.hpp"

namespace dorvane::storage::config {
namespace {

// Reads the stored text into an all-zero section (no defaults).
template <class S>
errors::Result<S> readSection(const char* op, const StoredText& text) {
  // Value-initialised, so a key missing from the text reads as zero, which the callers' plain
  // assignments then copy into the record.
  S s{};
  // An absent or empty text is not an error: the all-zero section goes on to be merged, so it
  // still resets the fields that are assigned plainly.
  if (text && !text->empty()) {
    if (auto err = FromJSON(*text, s); err) return {S{}, errors::E(errors::Op(op), err)};
  }
  return {std::move(s), {}};
}

// A stored zero, false or empty value cannot be told from a missing one here, so it never clears
// what dst holds.
template <class T>
void ifSet(T& dst, const T& src) {
  if (src != T{}) dst = src;
}

// Presence alone decides: an optional that holds zero or false still replaces dst.
template <class T>
void ifSet(std::optional<T>& dst, const std::optional<T>& src) {
  if (src) dst = src;
}

// A stored endpoint counts only under the API version the record already
// holds, so a newer build's own endpoint replaces one stored by an older one.
template <class R>
void versionGate(R& dst, const R& src) {
  // With "v2" in the record and "v1" stored, the record keeps its own endpoint.
  if (dst.APIVersion != src.APIVersion) return;
  // A stored section of the same version but without an endpoint leaves the loaded one in place.
  ifSet(dst.Endpoint, src.Endpoint);
  dst.APIVersion = src.APIVersion;
}

}  // namespace

error ParseConfigCheck(Config& cfg, const StoredText& text) {
  auto [s, err] = readSection<ConfigCheckerConfig>("config.parsers.ParseConfigCheck", text);
  if (err) return err;
  cfg.ConfigChecker.Interval = s.Interval;
  cfg.ConfigChecker.Timeout = s.Timeout;
  // The remote configuration's own address always comes from this build and
  // the layered loading, never from what the server may have had stored.
  return {};
}

error ParseHealthCheck(Config& cfg, const StoredText& text) {
  auto [s, err] = readSection<HealthCheckerConfig>("config.parsers.ParseHealthCheck", text);
  if (err) return err;
  cfg.HealthChecker.Interval = s.Interval;
  cfg.HealthChecker.Timeout = s.Timeout;
  versionGate(cfg.HealthChecker, s);
  return {};
}

error ParseStatisticsCheck(Config& cfg, const StoredText& text) {
  auto [s, err] = readSection<StatisticCheckerConfig>("config.parsers.ParseStatisticsCheck", text);
  if (err) return err;
  cfg.StatisticChecker.Interval = s.Interval;
  cfg.StatisticChecker.Timeout = s.Timeout;
  versionGate(cfg.StatisticChecker, s);
  return {};
}

error ParseUpload(Config& cfg, const StoredText& text) {
  auto [s, err] = readSection<UploadConfig>("config.parsers.ParseUpload", text);
  if (err) return err;
  auto& u = cfg.Upload;
  // The permission and the folder list are replaced outright, so an empty stored list empties the
  // record's list.
  u.CanUpload = s.CanUpload;
  u.Folders = s.Folders;
  u.Interval = s.Interval;
  u.Timeout = s.Timeout;
  ifSet(u.MaxFilesToUpload, s.MaxFilesToUpload);
  versionGate(u, s);
  return {};
}

error ParseAuthentication(Config& cfg, const StoredText& text) {
  auto [s, err] = readSection<AuthenticationConfig>("config.parsers.ParseAuthentication", text);
  if (err) return err;
  auto& a = cfg.Authentication;
  a.Timeout = s.Timeout;
  // The account fields follow the store even when empty, while the credentials below are replaced
  // only by set values; an absent section therefore clears the account but keeps the loaded token.
  a.AccountID = s.AccountID;
  a.AccountantID = s.AccountantID;
  ifSet(a.PairingToken, s.PairingToken);
  ifSet(a.Hash, s.Hash);
  ifSet(a.AuthToken, s.AuthToken);
  ifSet(a.Mac, s.Mac);
  versionGate(a, s);
  return {};
}

error ParseIndexing(Config& cfg, const StoredText& text) {
  auto [s, err] = readSection<IndexingConfig>("config.parsers.ParseIndexing", text);
  if (err) return err;
  cfg.Indexing.Interval = s.Interval;
  ifSet(cfg.Indexing.XMLMaxSizeInMb, s.XMLMaxSizeInMb);
  ifSet(cfg.Indexing.ZIPMaxSizeInMb, s.ZIPMaxSizeInMb);
  return {};
}

error ParseLogging(Config& cfg, const StoredText& text) {
  auto [s, err] = readSection<LoggingConfig>("config.parsers.ParseLogging", text);
  if (err) return err;
  auto& l = cfg.Logging;
  // Every field of this section goes through ifSet, so an absent section changes nothing here.
  ifSet(l.Logstash.BatchSize, s.Logstash.BatchSize);
  ifSet(l.Logstash.Endpoint, s.Logstash.Endpoint);
  ifSet(l.File.Filename, s.File.Filename);
  ifSet(l.File.MaxAge, s.File.MaxAge);
  ifSet(l.File.MaxBackups, s.File.MaxBackups);
  ifSet(l.File.MaxSize, s.File.MaxSize);
  return {};
}

error ParseReport(Config& cfg, const StoredText& text) {
  auto [s, err] = readSection<ErrorReportConfig>("config.parsers.ParseReport", text);
  if (err) return err;
  auto& r = cfg.ErrorReport;
  r.Interval = s.Interval;
  r.Timeout = s.Timeout;
  ifSet(r.Filename, s.Filename);
  ifSet(r.MaxRowsPerReport, s.MaxRowsPerReport);
  versionGate(r, s);
  return {};
}

error ParseDownload(Config& cfg, const StoredText& text) {
  auto [s, err] = readSection<DownloadConfig>("config.parsers.ParseDownload", text);
  if (err) return err;
  auto& d = cfg.Download;
  d.CanDownload = s.CanDownload;
  d.Folder = s.Folder;
  d.Interval = s.Interval;
  d.Timeout = s.Timeout;
  // Assigned outside the gate, so the stored timeout applies even when the permission endpoint's
  // version differs.
  d.Permission.Timeout = s.Permission.Timeout;
  // Each of the three endpoints carries its own API version and is gated separately; one may be
  // taken while another is kept.
  versionGate(d.Remove, s.Remove);
  versionGate(d.Search, s.Search);
  versionGate(d.Permission, s.Permission);
  return {};
}

}  // namespace dorvane::storage::config
