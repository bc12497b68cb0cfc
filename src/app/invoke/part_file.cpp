#include "app/invoke/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <random>
#include <set>

#include "os/error_text.h"
#include "os/file_placement.h"
#include "os/write_all.h"
#include "util/free_file_path.h"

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

bool unnamed_files_usable() {
  return !unnamed_files_unsupported && os::can_name_unnamed_files();
}

// Tries `place` at `chosen` and, while the name turns out taken, at the names after it.
result<std::string> place_at_free_name(std::string chosen,
                                       const std::function<int(const std::string&)>& place) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (place(chosen) == 0) return chosen;
    if (errno != EEXIST) return error(os::error_text(errno));
    auto next = next_free_file_path_after(chosen);
    if (!next) return std::move(next).take_error();
    chosen = std::move(*next);
  }
  return error(os::error_text(EEXIST));
}

}  // namespace

result<PartFile> PartFile::create(std::string_view folder_text, std::string_view name) {
  std::string folder(folder_text);
  if (unnamed_files_usable()) {
    int fd = os::open_unnamed_file(folder.c_str());
    if (fd >= 0) return PartFile(fd, "");
    if (!os::lacks_unnamed_files(errno)) return error(os::error_text(errno));
  }
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  base += '.';
  base += name_stem_for_part(name);
  base += ".kvpart-";
  auto& live = live_parts();
  std::lock_guard lock(live.mu);
  if (live.closed) return error(os::error_text(ECANCELED));
  for (int attempt = 0;; ++attempt) {
    std::string path = base + random_suffix();
    auto [entry, fresh] = live.paths.insert(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return PartFile(fd, std::move(path));
    int code = errno;
    if (fresh) live.paths.erase(entry);
    if (code != EEXIST || attempt == 100) return error(os::error_text(code));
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
  const int err = os::write_all(fd_, bytes);
  if (err == os::kWroteNothing) return error("failed to write whole buffer");
  if (err != 0) return error(os::error_text(err));
  return {};
}

result<std::string> PartFile::commit(std::string chosen) {
  return hidden_.empty() ? commit_unnamed(std::move(chosen)) : commit_hidden(std::move(chosen));
}

result<std::string> PartFile::commit_unnamed(std::string chosen) {
  auto placed = place_at_free_name(std::move(chosen), [&](const std::string& path) {
    return os::name_unnamed_file(fd_, path.c_str());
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
    return error(os::error_text(code));
  }
  return placed;
}

result<std::string> PartFile::commit_hidden(std::string chosen) {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return error(os::error_text(errno));
  auto& live = live_parts();
  std::lock_guard lock(live.mu);
  if (live.closed) return error(os::error_text(ECANCELED));
  bool can_rename = !rename_noreplace_unsupported;
  auto placed = place_at_free_name(std::move(chosen), [&](const std::string& path) {
    return os::move_without_replace(hidden_.c_str(), path.c_str(), can_rename);
  });
  if (placed) {
    committed_ = true;
    live.paths.erase(hidden_);
  }
  return placed;
}

}  // namespace kv::app::detail
