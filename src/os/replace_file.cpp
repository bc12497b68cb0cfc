#include "os/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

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
  std::string temp = path.string() + ".XXXXXX";
  int fd = ops.make_temp(temp.data());
  if (fd < 0) return os_error("cannot create a file beside", path, errno);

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
