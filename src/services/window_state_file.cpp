#include "services/window_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <system_error>

#include "util/utf8.h"

namespace kv::shell {

namespace {

// Fixed part of an entry after its label: two f64, four i32, four flag bytes.
constexpr std::size_t entry_tail_size = 8 + 8 + 4 * 4 + 4;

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
    if (!utf8::valid(label)) return std::nullopt;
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

}  // namespace kv::shell
