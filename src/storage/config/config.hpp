// The configuration record: every setting of both programs, one section per
// routine or service client, with its defaults.
//
// Each section lists its fields once, in `Fields`, with the name, the member
// and the default text. That one list drives the defaults, the JSON form, the
// environment variables, the command-line flags and the usage listing, so
// they cannot drift apart. A section built with `{}` is all zero (what the
// merge operations start from); `NewConfig()` gives the defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dorvane/settings.hpp"
#include "errors/errors.hpp"
#include "contract/contract.hpp"
#include "util/duration.hpp"

namespace dorvane::storage::config {


// Options of a field in the table.
struct FieldOptions {
  // Part of the JSON form (written and read).
  bool json = true;
  // The default may be shown in the usage listing.
  bool showDefault = true;
};
inline constexpr FieldOptions kNotInJSONSecret{.json = false, .showDefault = false};
inline constexpr FieldOptions kNotInJSON{.json = false, .showDefault = true};

// The table visitors call v.Field(name, member, defaultText[, options]) and
// v.Section(name, nestedRecord); an empty default text means "no default".

// The client's credentials as the authentication service returns them.
struct Auth {
  std::string Mac;
  std::string Hash;
  std::string PairingToken;
  std::optional<std::string> AuthToken;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Mac", s.Mac, "");
    v.Field("Hash", s.Hash, "");
    v.Field("PairingToken", s.PairingToken, "");
    v.Field("AuthToken", s.AuthToken, "");
  }
  bool operator==(const Auth&) const = default;
};

struct ConfigCheckerConfig {
  util::Duration Interval{};
  util::Duration Timeout{};
  std::string Endpoint;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Interval", s.Interval, "4h");
    v.Field("Timeout", s.Timeout, "60s");
    v.Field("Endpoint", s.Endpoint, std::string(settings::kAPIHost) + contract::kConfig.path);
  }
  bool operator==(const ConfigCheckerConfig&) const = default;
};

struct HealthCheckerConfig {
  util::Duration Interval{};
  util::Duration Timeout{};
  std::string Endpoint;
  std::string APIVersion;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Interval", s.Interval, "5m");
    v.Field("Timeout", s.Timeout, "60s");
    v.Field("Endpoint", s.Endpoint, std::string(settings::kAPIHost) + contract::kHealthCheck.path);
    v.Field("APIVersion", s.APIVersion, "v1");
  }
  bool operator==(const HealthCheckerConfig&) const = default;
};

struct StatisticCheckerConfig {
  util::Duration Interval{};
  util::Duration Timeout{};
  std::string Endpoint;
  std::string APIVersion;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Interval", s.Interval, "10m");
    v.Field("Timeout", s.Timeout, "60s");
    v.Field("Endpoint", s.Endpoint, std::string(settings::kAPIHost) + contract::kStatistics.path);
    v.Field("APIVersion", s.APIVersion, "v2");
  }
  bool operator==(const StatisticCheckerConfig&) const = default;
};

struct UploadConfig {
  bool CanUpload = false;
  std::vector<std::string> Folders;
  util::Duration Interval{};
  util::Duration Timeout{};
  int MaxFilesToUpload = 0;
  std::string Endpoint;
  std::string APIVersion;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("CanUpload", s.CanUpload, "true");
    v.Field("Folders", s.Folders, "");
    v.Field("Interval", s.Interval, "10s");
    v.Field("Timeout", s.Timeout, "300s");
    v.Field("MaxFilesToUpload", s.MaxFilesToUpload, "10");
    v.Field("Endpoint", s.Endpoint, std::string(settings::kUploadHost) + contract::kUpload.path);
    v.Field("APIVersion", s.APIVersion, "v1");
  }
  bool operator==(const UploadConfig&) const = default;
};

// The credentials are fields of this section itself (Authentication.Mac),
// not a nested record, in the JSON form, the environment and the flags alike.
struct AuthenticationConfig : Auth {
  util::Duration Timeout{};
  std::string Endpoint;
  std::string APIVersion;
  std::optional<int64_t> AccountID;
  std::optional<int64_t> AccountantID;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Timeout", s.Timeout, "60s");
    v.Field("Endpoint", s.Endpoint, std::string(settings::kAPIHost) + contract::kAuthenticate.path);
    v.Field("APIVersion", s.APIVersion, "v1");
    v.Field("AccountID", s.AccountID, "");
    v.Field("AccountantID", s.AccountantID, "");
    Auth::Fields(s, v);
  }
  bool operator==(const AuthenticationConfig&) const = default;
};

struct IndexingConfig {
  util::Duration Interval{};
  int XMLMaxSizeInMb = 0;
  int ZIPMaxSizeInMb = 0;
  // Every folder is walked again this often (and at start), whatever its
  // modification time: a file rewritten in place does not change its
  // folder's. Zero or less: never.
  util::Duration RescanInterval{};

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Interval", s.Interval, "10s");
    v.Field("XMLMaxSizeInMb", s.XMLMaxSizeInMb, "2");
    v.Field("ZIPMaxSizeInMb", s.ZIPMaxSizeInMb, "50");
    v.Field("RescanInterval", s.RescanInterval, "1h");
  }
  bool operator==(const IndexingConfig&) const = default;
};

struct LogstashConfig {
  int BatchSize = 0;
  std::string Endpoint;
  // The log collector's credentials never leave the process in the JSON form
  // (neither config.json nor the database holds them).
  std::string Username;
  std::string Password;
  // Megabytes of records kept on disk while the collector cannot take them;
  // a machine's setting, like the credentials.
  int SpoolMaxSize = 0;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("BatchSize", s.BatchSize, "100");
    v.Field("Endpoint", s.Endpoint, std::string(settings::kLogHost));
    v.Field("Username", s.Username, "daemon-client", kNotInJSON);
    v.Field("Password", s.Password, std::string(settings::kLogstashPassword), kNotInJSONSecret);
    v.Field("SpoolMaxSize", s.SpoolMaxSize, "50", kNotInJSON);
  }
  bool operator==(const LogstashConfig&) const = default;
};

struct LogFileConfig {
  std::string Filename;
  int MaxSize = 0;
  int MaxAge = 0;
  int MaxBackups = 0;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Filename", s.Filename, "logs/backend.log");
    v.Field("MaxSize", s.MaxSize, "10");
    v.Field("MaxAge", s.MaxAge, "1");
    v.Field("MaxBackups", s.MaxBackups, "7");
  }
  bool operator==(const LogFileConfig&) const = default;
};

struct LoggingConfig {
  LogstashConfig Logstash;
  LogFileConfig File;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Section("Logstash", s.Logstash);
    v.Section("File", s.File);
  }
  bool operator==(const LoggingConfig&) const = default;
};

struct ErrorReportConfig {
  util::Duration Interval{};
  util::Duration Timeout{};
  std::string Endpoint;
  int MaxRowsPerReport = 0;
  std::string Filename;
  std::string APIVersion;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Interval", s.Interval, "1h");
    v.Field("Timeout", s.Timeout, "60s");
    v.Field("Endpoint", s.Endpoint, std::string(settings::kAPIHost) + contract::kReportStatus.path);
    v.Field("MaxRowsPerReport", s.MaxRowsPerReport, "10000");
    v.Field("Filename", s.Filename, "report.csv");
    v.Field("APIVersion", s.APIVersion, "v1");
  }
  bool operator==(const ErrorReportConfig&) const = default;
};

struct ClientConfig {
  std::string WebDetailLink;
  std::string UserEmail;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("WebDetailLink", s.WebDetailLink, std::string(settings::kWebPortal));
    v.Field("UserEmail", s.UserEmail, "");
  }
  bool operator==(const ClientConfig&) const = default;
};

// An endpoint of the download service with its API version.
struct DownloadEndpointConfig {
  std::string Endpoint;
  std::string APIVersion;

  bool operator==(const DownloadEndpointConfig&) const = default;
};

struct DownloadPermissionConfig {
  std::string Endpoint;
  util::Duration Timeout{};
  std::string APIVersion;

  bool operator==(const DownloadPermissionConfig&) const = default;
};

// A nested record listed with its own defaults, so the generic visitor below
// can walk it like any other section.
struct DownloadSearchFields {
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Endpoint", s.Endpoint, std::string(settings::kAPIHost) + contract::kDownload.path);
    v.Field("APIVersion", s.APIVersion, "v1");
  }
};
struct DownloadRemoveFields {
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Endpoint", s.Endpoint, std::string(settings::kAPIHost) + contract::kDownloadRemove.path);
    v.Field("APIVersion", s.APIVersion, "v2");
  }
};
struct DownloadPermissionFields {
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("Endpoint", s.Endpoint, std::string(settings::kAPIHost) + contract::kDownloadPermission.path);
    v.Field("Timeout", s.Timeout, "60s");
    v.Field("APIVersion", s.APIVersion, "v1");
  }
};

struct DownloadConfig {
  bool CanDownload = false;
  std::string Folder;
  util::Duration Interval{};
  util::Duration Timeout{};
  DownloadEndpointConfig Search;
  DownloadEndpointConfig Remove;
  DownloadPermissionConfig Permission;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Field("CanDownload", s.CanDownload, "false");
    v.Field("Folder", s.Folder, "");
    v.Field("Interval", s.Interval, "10s");
    v.Field("Timeout", s.Timeout, "300s");
    v.template Section<DownloadSearchFields>("Search", s.Search);
    v.template Section<DownloadRemoveFields>("Remove", s.Remove);
    v.template Section<DownloadPermissionFields>("Permission", s.Permission);
  }
  bool operator==(const DownloadConfig&) const = default;
};

struct Config {
  ConfigCheckerConfig ConfigChecker;
  HealthCheckerConfig HealthChecker;
  StatisticCheckerConfig StatisticChecker;
  UploadConfig Upload;
  AuthenticationConfig Authentication;
  IndexingConfig Indexing;
  LoggingConfig Logging;
  ErrorReportConfig ErrorReport;
  ClientConfig Client;
  DownloadConfig Download;
  bool IsNewPlansPackaging = false;
  bool Authenticated = false;
  bool MainTourViewed = false;
  bool ConfigTourViewed = false;

  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Section("ConfigChecker", s.ConfigChecker);
    v.Section("HealthChecker", s.HealthChecker);
    v.Section("StatisticChecker", s.StatisticChecker);
    v.Section("Upload", s.Upload);
    v.Section("Authentication", s.Authentication);
    v.Section("Indexing", s.Indexing);
    v.Section("Logging", s.Logging);
    v.Section("ErrorReport", s.ErrorReport);
    v.Section("Client", s.Client);
    v.Section("Download", s.Download);
    v.Field("IsNewPlansPackaging", s.IsNewPlansPackaging, "false");
    v.Field("Authenticated", s.Authenticated, "false");
    v.Field("MainTourViewed", s.MainTourViewed, "false");
    v.Field("ConfigTourViewed", s.ConfigTourViewed, "false");
  }

  bool IsAuthenticated() const { return Authenticated; }
  // The credentials stay: a later login may bring the same ones back.
  void SetAsUnauthenticated() { Authenticated = false; }
  void SetClientDetailLink(std::string link) { Client.WebDetailLink = std::move(link); }
  void SetUploadFolders(std::vector<std::string> folders) { Upload.Folders = std::move(folders); }
  void SetDownloadFolder(std::string folder) { Download.Folder = std::move(folder); }
  bool IsMainTourViewed() const { return MainTourViewed; }
  bool IsConfigTourViewed() const { return ConfigTourViewed; }
  void SetMainTourAsViewed() { MainTourViewed = true; }
  void SetConfigTourAsViewed() { ConfigTourViewed = true; }

  bool operator==(const Config&) const = default;
};

// A record holding every default of the table.
Config NewConfig();

// The configuration store; implemented on the database.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual errors::Result<Config> Find() = 0;
  virtual error Write(const Config& cfg) = 0;
  virtual error Remove(const Config& cfg) = 0;
};

}  // namespace dorvane::storage::config
