#include "os/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "os/error_text.h"
#include "os/write_all.h"

namespace kv::shell {

namespace {

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return error(std::string(what) + " " + path.string() + ": " + os::error_message(err));
}

// Makes a written rename survive a power cut; the data is in place either way, so a failure
// here is not the caller's concern.
void sync_folder(const std::filesystem::path& folder) {
  const std::string name = folder.empty() ? std::string(".") : folder.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// mkostemp's suffix: six ASCII letters or digits.
bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
}

// Removes what saves killed before their rename left beside `path`: regular files named as
// replace_file names its temporary files that no save holds locked. A save locks its file
// while it writes it, and the lock ends with the process.
void remove_stale_temp_files(const std::filesystem::path& path, const detail::FileOps& ops) {
  const std::string prefix = path.filename().string() + ".";
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!is_temp_name(it->path().filename().string(), prefix)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;  // a link, or gone already
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ops.unlink(it->path().c_str());
    }
    ::close(fd);
  }
}

}  // namespace

namespace detail {

const FileOps& system_file_ops() {
  static const FileOps ops{
      [](char* name_template) { return ::mkostemp(name_template, O_CLOEXEC); },
      [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
      [](int fd) { return ::fsync(fd); },
      [](int fd) { return ::close(fd); },
      [](const char* from, const char* to) { return ::rename(from, to); },
      [](const char* path) { return ::unlink(path); },
  };
  return ops;
}

}  // namespace detail

status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    const detail::FileOps& ops) {
  remove_stale_temp_files(path, ops);
  std::string temp = path.string() + ".XXXXXX";
  int fd = ops.make_temp(temp.data());
  if (fd < 0) return os_error("cannot create a file beside", path, errno);
  // Held until the close below, so that another save's sweep leaves this file alone.
  ::flock(fd, LOCK_EX | LOCK_NB);

  auto fail = [&](std::string_view what, int err) -> status {
    if (fd >= 0) ops.close(fd);
    ops.unlink(temp.c_str());
    return os_error(what, path, err);
  };

  if (const int err = os::write_all(fd, bytes, ops.write)) {
    return fail("cannot write", err == os::kWroteNothing ? ENOSPC : err);
  }
  if (ops.fsync(fd) != 0) return fail("cannot write", errno);
  const int closed = ops.close(fd);
  fd = -1;  // closed either way; close is never retried
  if (closed != 0) return fail("cannot write", errno);
  if (ops.rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace", errno);
  sync_folder(path.parent_path());
  return {};
}

}  // namespace kv::shell
