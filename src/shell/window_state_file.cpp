#include "shell/window_state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <system_error>

namespace kv::shell {

namespace {

// Fixed part of an entry after its label: two f64, four i32, four flag bytes.
constexpr std::size_t entry_tail_size = 8 + 8 + 4 * 4 + 4;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i - 1 < n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t left() const { return bytes_.size() - pos_; }

  // Callers check left() first.
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= std::uint64_t{byte()} << (8 * k);
    return v;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= std::uint32_t{byte()} << (8 * k);
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  double f64() { return std::bit_cast<double>(u64()); }
  unsigned char byte() { return static_cast<unsigned char>(bytes_[pos_++]); }
  std::string_view take(std::size_t n) {
    auto s = bytes_.substr(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

bool read_flag(ByteReader& r, bool& out) {
  const unsigned char b = r.byte();
  if (b > 1) return false;
  out = b == 1;
  return true;
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}
void put_i32(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
}
void put_f64(std::string& out, double v) {
  put_u64(out, std::bit_cast<std::uint64_t>(v));
}

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return error(std::string(what) + " " + path.string() + ": " +
               std::generic_category().message(err));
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

std::optional<SavedWindowStates> decode_window_states(std::string_view bytes) {
  ByteReader r(bytes);
  if (r.left() < 8) return std::nullopt;
  const std::uint64_t count = r.u64();
  SavedWindowStates states;
  // Every entry takes at least 8 + entry_tail_size bytes, so a count or length larger than the
  // bytes left is refused before anything is allocated for it.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (r.left() < 8 + entry_tail_size) return std::nullopt;
    const std::uint64_t length = r.u64();
    if (length > r.left() - entry_tail_size) return std::nullopt;
    const std::string_view label = r.take(static_cast<std::size_t>(length));
    if (!valid_utf8(label)) return std::nullopt;
    SavedWindowState s;
    s.width = r.f64();
    s.height = r.f64();
    s.x = r.i32();
    s.y = r.i32();
    s.previous_x = r.i32();
    s.previous_y = r.i32();
    if (!read_flag(r, s.maximized) || !read_flag(r, s.visible) || !read_flag(r, s.decorated) ||
        !read_flag(r, s.fullscreen)) {
      return std::nullopt;
    }
    states.insert_or_assign(std::string(label), s);
  }
  return states;
}

std::string encode_window_states(const SavedWindowStates& states) {
  std::string out;
  std::size_t size = 8;
  for (const auto& [label, s] : states) size += 8 + label.size() + entry_tail_size;
  out.reserve(size);
  put_u64(out, states.size());
  for (const auto& [label, s] : states) {
    put_u64(out, label.size());
    out += label;
    put_f64(out, s.width);
    put_f64(out, s.height);
    put_i32(out, s.x);
    put_i32(out, s.y);
    put_i32(out, s.previous_x);
    put_i32(out, s.previous_y);
    out.push_back(s.maximized ? '\1' : '\0');
    out.push_back(s.visible ? '\1' : '\0');
    out.push_back(s.decorated ? '\1' : '\0');
    out.push_back(s.fullscreen ? '\1' : '\0');
  }
  return out;
}

std::optional<SavedWindowStates> read_window_state_file(const std::filesystem::path& path) {
  // Non-blocking, so that a fifo at that place cannot hold the open; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // A fifo or device would block or never end; a file beyond the limit is not read at all.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > window_state_file_limit) {
    return std::nullopt;
  }
  // One byte more than the limit tells a file that grew since fstat.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > window_state_file_limit) return std::nullopt;
  }
  bytes.resize(got);
  return decode_window_states(bytes);
}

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

  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ops.write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write", errno);
    if (n == 0) return fail("cannot write", ENOSPC);
    data += n;
    left -= static_cast<std::size_t>(n);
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
