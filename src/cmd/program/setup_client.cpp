/*
 * Renews the client file at each start with the current hardware address and process id. A failed
 * read is replaced by a fresh record; a missing address or a failed write is returned as an error.
 */
#include "cmd/program/setup_client.hpp"

#include "impl/network/network.hpp"
#include "platform/platform.hpp"
#include "util/winpath.hpp"

namespace dorvane::cmd::program {

namespace client = storage::client;

std::string clientFilePath(const std::string& rootDir) {
  // A volume or a backslash marks a Windows path on whatever system this runs: "C:\app" is joined
  // by Windows rules, "/srv/app" with a slash.
  if (util::winpath::VolumeNameLen(rootDir) > 0 || rootDir.find('\\') != std::string::npos) {
    return util::winpath::Join(rootDir, client::kFileName);
  }
  std::string s = rootDir;
  if (!s.empty() && s.back() != '/') s += '/';
  return s + client::kFileName;
}

errors::Result<clientIdentity> setupClient(const client::Storage& store, const std::string& rootDir,
                                           const std::function<std::string()>& macAddress) {
  const std::string path = clientFilePath(rootDir);
  auto [info, err] = store.Read(path);
  // A missing, unreadable or malformed file is not a failure: start afresh.
  if (err) info = client::Information{{}, client::kDefaultVersion, {}};
  if (macAddress) {
    info.MacAddress = macAddress();
  } else {
    auto [own, merr] = impl::network::GetMacAddress();
    // Nothing has been written yet, so an existing file stays as it was.
    if (merr) return {{}, merr};
    info.MacAddress = std::move(own);
  }
  info.Server.PID = platform::ProcessID();
  if (auto werr = store.Write(path, info); werr) return {{}, werr};
  // An empty stored version is written back empty; only the returned identity gets the default.
  return {clientIdentity{info.MacAddress, info.CurrentVersion.empty() ? client::kDefaultVersion : info.CurrentVersion},
          {}};
}

}  // namespace dorvane::cmd::program
