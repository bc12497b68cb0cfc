#include "app/invoke/part_file.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>

#include "util/free_file_path.h"
#include "util/json_text.h"

namespace kv::app::detail {

std::atomic<bool> unnamed_files_unsupported{false};
std::atomic<bool> rename_noreplace_unsupported{false};

namespace {

// The hidden part files not yet committed. Making, naming and removing one happen under the
// lock, so the end of the run never races a commit, and never removes a name a commit has
// given away.
struct LiveParts {
  std::mutex mu;
  std::set<std::string> paths;
  bool closed = false;  // the run has ended
};

LiveParts& live_parts() {
  static auto* parts = new LiveParts;  // never destroyed: writers may run while the process ends
  return *parts;
}

std::string random_suffix() {
  static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string s(6, ' ');
  for (char& c : s) c = chars[gen() % (sizeof chars - 1)];
  return s;
}

// A leading part of `name` short enough that the hidden name stays within the usual 255-byte
// limit, cut at a character boundary.
std::string_view name_stem_for_part(std::string_view name) {
  std::size_t n = std::min<std::size_t>(name.size(), 200);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

// Naming an unnamed file goes through its /proc/self/fd entry; without /proc it cannot be named.
bool unnamed_files_usable() {
  return !unnamed_files_unsupported && ::access("/proc/self/fd", X_OK) == 0;
}

// Tries `place` at `chosen` and, while the name turns out taken, at the names after it.
result<std::string> place_at_free_name(std::string chosen,
                                       const std::function<int(const std::string&)>& place) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (place(chosen) == 0) return chosen;
    if (errno != EEXIST) return error(os_error_text(errno));
    auto next = next_free_file_path_after(chosen);
    if (!next) return std::move(next).take_error();
    chosen = std::move(*next);
  }
  return error(os_error_text(EEXIST));
}

}  // namespace

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r gives a pointer that may or may not be buf.
  std::string text = ::strerror_r(code, buf, sizeof buf);
  // The answer travels as JSON text: a message in a locale that is not UTF-8 gives way to the
  // C locale's.
  if (!jsontext::is_utf8(text)) {
    if (locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{})) {
      text = ::strerror_l(code, c);
      ::freelocale(c);
    }
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text + " (os error " + std::to_string(code) + ")";
}

result<PartFile> PartFile::create(std::string_view folder_text, std::string_view name) {
  std::string folder(folder_text);
  if (unnamed_files_usable()) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return PartFile(fd, "");
    // Kernels and file systems without unnamed files answer with one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return error(os_error_text(errno));
    }
  }
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  base += '.';
  base += name_stem_for_part(name);
  base += ".kvpart-";
  auto& live = live_parts();
  std::lock_guard lock(live.mu);
  if (live.closed) return error(os_error_text(ECANCELED));
  for (int attempt = 0;; ++attempt) {
    std::string path = base + random_suffix();
    auto [entry, fresh] = live.paths.insert(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return PartFile(fd, std::move(path));
    int code = errno;
    if (fresh) live.paths.erase(entry);
    if (code != EEXIST || attempt == 100) return error(os_error_text(code));
  }
}

void remove_live_part_files() {
  auto& live = live_parts();
  std::lock_guard lock(live.mu);
  live.closed = true;
  for (const auto& path : live.paths) ::unlink(path.c_str());
  live.paths.clear();
}

void accept_part_files_again() {
  auto& live = live_parts();
  std::lock_guard lock(live.mu);
  live.closed = false;
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(other.fd_), hidden_(std::move(other.hidden_)), committed_(other.committed_) {
  other.fd_ = -1;
  other.hidden_.clear();
}

PartFile::~PartFile() {
  if (fd_ >= 0) ::close(fd_);
  if (committed_ || hidden_.empty()) return;
  auto& live = live_parts();
  std::lock_guard lock(live.mu);
  // Not listed: the end of the run has removed it already.
  if (live.paths.erase(hidden_) > 0) ::unlink(hidden_.c_str());
}

status PartFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    if (n == 0) return error("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

result<std::string> PartFile::commit(std::string chosen) {
  return hidden_.empty() ? commit_unnamed(std::move(chosen)) : commit_hidden(std::move(chosen));
}

result<std::string> PartFile::commit_unnamed(std::string chosen) {
  std::string self = "/proc/self/fd/" + std::to_string(fd_);
  // linkat never replaces: a taken name fails with EEXIST.
  auto placed = place_at_free_name(std::move(chosen), [&](const std::string& path) {
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  });
  if (!placed) return placed;
  committed_ = true;
  int fd = fd_;
  fd_ = -1;
  // Some file systems report a failed write only at the close; the name must not keep a file
  // that may be short.
  if (::close(fd) != 0 && errno != EINTR) {
    int code = errno;
    ::unlink(placed->c_str());
    return error(os_error_text(code));
  }
  return placed;
}

result<std::string> PartFile::commit_hidden(std::string chosen) {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return error(os_error_text(errno));
  auto& live = live_parts();
  std::lock_guard lock(live.mu);
  if (live.closed) return error(os_error_text(ECANCELED));
  bool can_rename = !rename_noreplace_unsupported;
  auto placed = place_at_free_name(std::move(chosen), [&](const std::string& path) {
    if (can_rename) {
      int rc = ::renameat2(AT_FDCWD, hidden_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
      if (rc == 0 || (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) return rc;
      can_rename = false;  // the file system has no such rename
    }
    // link() never replaces either; the hidden name goes once the file has its own.
    int rc = ::link(hidden_.c_str(), path.c_str());
    if (rc == 0) ::unlink(hidden_.c_str());
    return rc;
  });
  if (placed) {
    committed_ = true;
    live.paths.erase(hidden_);
  }
  return placed;
}

}  // namespace kv::app::detail
