/*
 * Answers both status questions from the file system alone: a unit file's presence means
 * installed, and a refused non-blocking flock means the lock is held.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.hpp"
#include "platform/service.hpp"
#include "platform/service_status.hpp"

namespace dorvane::platform {

errors::Result<ServiceState> QueryService(const std::string& name) {
  ServiceState st;
  // Where systemd reads units: the administrator's, then the packages'
  // (both /lib and /usr/lib where /usr is not merged).
  const ServiceManagerPaths paths;
  for (const std::string& dir :
       {paths.LocalUnits, paths.PackagedUnits, std::string("/usr/lib/systemd/system")}) {
    // One hit in any folder is enough; an access failure of any kind counts as no unit there.
    if (::access((dir + "/" + name + ".service").c_str(), F_OK) == 0) st.Installed = true;
  }
  return {st, {}};
}

errors::Result<bool> LockHeldElsewhere(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {false, {}};
    return {false, NewPathError("open", path, errno)};
  }
  bool held = false;
  error err;
  // A shared request conflicts only with an exclusive holder, so two probes at the same moment do
  // not report each other.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    (void)::flock(fd, LOCK_UN);
  } else if (errno == EWOULDBLOCK) {
    held = true;
  } else {
    err = NewPathError("lock", path, errno);
  }
  ::close(fd);
  return {held, err};
}

}  // namespace dorvane::platform
