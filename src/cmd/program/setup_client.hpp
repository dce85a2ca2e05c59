// Records the client state at start and decides the service's identity
// values (hardware address and version).
#pragma once

#include <functional>
#include <string>

#include "errors/errors.hpp"
#include "storage/client/client.hpp"

namespace dorvane::cmd::program {

struct clientIdentity {
  std::string macAddress;
  std::string version;
};

// Reads <rootDir>/client.bin (any failure: a fresh record with the default
// version), replaces its address with the current one and its process id with
// ours, writes it back and returns the identity. A failed write is returned
// unchanged. macAddress defaults to the machine's current hardware address.
errors::Result<clientIdentity> setupClient(const storage::client::Storage& store, const std::string& rootDir,
                                           const std::function<std::string()>& macAddress = {});

// rootDir joined with "client.bin" by the rules of the system the folder
// belongs to.
std::string clientFilePath(const std::string& rootDir);

}  // namespace dorvane::cmd::program
