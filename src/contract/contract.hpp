// What the programs rely on from the remote document service, in one place:
// the default paths, methods and success statuses of its exchanges. The
// configuration's endpoint defaults and every client take their values here.
#pragma once

namespace dorvane::contract {

// Header that carries the account's token on requests to the API host.
inline constexpr const char* kAuthorizationTokenHeader = "Authorization-Token";

struct Exchange {
  const char* path;
  const char* method;
  int successStatus;
};

inline constexpr Exchange kAuthenticate{"/api/v1/client/authenticate", "POST", 200};
inline constexpr Exchange kConfig{"/api/v2/client/config", "GET", 200};
inline constexpr Exchange kHealthCheck{"/api/v1/client/health-check", "GET", 204};
inline constexpr Exchange kStatistics{"/api/v2/client/statistics", "POST", 204};
// On the upload host.
inline constexpr Exchange kUpload{"/Services/daemon/process?version=6", "POST", 200};
inline constexpr Exchange kDownload{"/api/v1/download", "GET", 200};
inline constexpr Exchange kDownloadRemove{"/api/v2/download/remove", "POST", 204};
inline constexpr Exchange kDownloadPermission{"/api/v1/permission/download", "GET", 200};
inline constexpr Exchange kReportStatus{"/api/v1/client/report", "GET", 200};
inline constexpr Exchange kReportUpload{"/api/v1/client/report", "POST", 201};

}  // namespace dorvane::contract
