// Lets a test running as root meet file modes as an ordinary owner would:
// drops the capabilities that bypass file permission checks from the calling
// thread's effective set (threads it starts afterwards inherit that) and
// restores them when it goes out of scope. Capabilities are per thread, so
// no fork is needed and the rest of the process keeps its privileges.
#pragma once

#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace dorvane::testing {

class FilePermissionsBind {
 public:
  FilePermissionsBind() {
    if (!get(saved_)) return;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      dropped[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    }
    active_ = set(dropped);
  }
  ~FilePermissionsBind() {
    if (active_) set(saved_);
  }
  FilePermissionsBind(const FilePermissionsBind&) = delete;
  FilePermissionsBind& operator=(const FilePermissionsBind&) = delete;

  // Whether the capabilities could be dropped (false: the test cannot run).
  bool Active() const { return active_; }

 private:
  static bool get(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &hdr, data) == 0;
  }
  static bool set(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &hdr, data) == 0;
  }

  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

// Creates a symbolic link as the unprivileged user "nobody" would, in a
// child process that has given up root: the way an ordinary user plants a
// link in a folder that the service reads. The folder must let that user
// write. True when the link was made.
inline bool PlantLinkAsNobody(const std::string& target, const std::string& link) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(2);
    }
    ::_exit(::symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace dorvane::testing
