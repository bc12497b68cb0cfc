#include "os/file_placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kv::os {

bool can_name_unnamed_files() {
  return ::access("/proc/self/fd", X_OK) == 0;
}

int open_unnamed_file(const char* folder) {
  return ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

bool lacks_unnamed_files(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

int name_unnamed_file(int fd, const char* path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // linkat never replaces: a taken name fails with EEXIST.
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

int move_without_replace(const char* from, const char* to, bool& can_rename) {
  if (can_rename) {
    const int rc = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (rc == 0 || (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) return rc;
    can_rename = false;
  }
  // link() never replaces either; the old name goes once the file has its new one.
  const int rc = ::link(from, to);
  if (rc == 0) ::unlink(from);
  return rc;
}

}  // namespace kv::os
