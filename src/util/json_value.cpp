#include "util/json_value.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "util/json_scan.h"
#include "util/json_text.h"

namespace kv::json {

namespace detail {

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  reserve(bytes.size());
  std::memcpy(data_, bytes.data(), bytes.size());
  size_ = bytes.size();
}

ByteBuffer::~ByteBuffer() {
  std::free(data_);
}

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(data_, capacity);
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
}

void ByteBuffer::trim() {
  // Shrinking in place costs a call but no copy; below a page it is not worth one.
  if (capacity_ - size_ < 4096) return;
  if (size_ == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  if (void* trimmed = std::realloc(data_, size_)) {
    data_ = static_cast<std::uint8_t*>(trimmed);
    capacity_ = size_;
  }
}

}  // namespace detail

// ---- Value ----

namespace {

enum Alternative : std::size_t {
  kNull,
  kBool,
  kUint,
  kSint,
  kF64,
  kString,
  kArray,
  kBytes,
  kObject
};

const std::vector<Value::Member>& no_members() {
  static const std::vector<Value::Member> none;
  return none;
}

// An object's members while they are gathered: the first position of a key is kept and a later
// value replaces the earlier one. Small objects are searched; large ones get an index.
class MemberList {
 public:
  void add(std::string key, Value value) {
    if (members_.size() < kIndexFrom) {
      for (auto& [k, v] : members_) {
        if (k == key) {
          v = std::move(value);
          return;
        }
      }
      members_.emplace_back(std::move(key), std::move(value));
      if (members_.size() == kIndexFrom) {
        for (std::size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].first, i);
      }
      return;
    }
    auto [at, inserted] = index_.try_emplace(key, members_.size());
    if (!inserted) {
      members_[at->second].second = std::move(value);
      return;
    }
    members_.emplace_back(std::move(key), std::move(value));
  }

  std::vector<Value::Member> take() && { return std::move(members_); }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  std::vector<Value::Member> members_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

Value::~Value() {
  if (!has_nested_containers()) return;
  // Take apart every level that holds containers of its own: no destructor below ever meets a
  // container inside a container, so destruction never recurses deeper than two levels.
  std::vector<Value> pending;
  move_nested_out(pending);
  while (!pending.empty()) {
    Value level = std::move(pending.back());
    pending.pop_back();
    level.move_nested_out(pending);
  }
}

namespace {
// An array of values or an object with at least one element or member.
bool is_filled_container(const Value& v) {
  if (v.kind() == Kind::array) return !v.packed_bytes() && !v.elements().empty();
  return v.kind() == Kind::object && !v.members().empty();
}
}  // namespace

bool Value::has_nested_containers() const {
  if (const auto* elements = std::get_if<kArray>(&data_)) {
    return std::any_of(elements->begin(), elements->end(), is_filled_container);
  }
  if (const auto* members = std::get_if<kObject>(&data_)) {
    return std::any_of(members->begin(), members->end(),
                       [](const Member& m) { return is_filled_container(m.second); });
  }
  return false;
}

void Value::move_nested_out(std::vector<Value>& out) {
  if (auto* elements = std::get_if<kArray>(&data_)) {
    for (Value& e : *elements) {
      if (e.has_nested_containers()) out.push_back(std::move(e));
    }
  } else if (auto* members = std::get_if<kObject>(&data_)) {
    for (Member& m : *members) {
      if (m.second.has_nested_containers()) out.push_back(std::move(m.second));
    }
  }
}

Value Value::boolean(bool b) {
  Value v;
  v.data_.emplace<kBool>(b);
  return v;
}

Value Value::uint(std::uint64_t n) {
  Value v;
  v.data_.emplace<kUint>(n);
  return v;
}

Value Value::sint(std::int64_t n) {
  if (n >= 0) return uint(static_cast<std::uint64_t>(n));
  Value v;
  v.data_.emplace<kSint>(n);
  return v;
}

Value Value::f64(double d) {
  Value v;
  v.data_.emplace<kF64>(d);
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.data_.emplace<kString>(std::move(s));
  return v;
}

Value Value::array(std::vector<Value> elements) {
  Value v;
  v.data_.emplace<kArray>(std::move(elements));
  return v;
}

Value Value::byte_array(std::span<const std::uint8_t> bytes) {
  Value v;
  v.data_.emplace<kBytes>(detail::ByteBuffer(bytes));
  return v;
}

Value Value::byte_array(detail::ByteBuffer bytes) {
  bytes.trim();
  Value v;
  v.data_.emplace<kBytes>(std::move(bytes));
  return v;
}

Value Value::object(std::vector<Member> members) {
  MemberList list;
  for (Member& m : members) list.add(std::move(m.first), std::move(m.second));
  Value v;
  v.data_.emplace<kObject>(std::move(list).take());
  return v;
}

Kind Value::kind() const {
  static constexpr Kind kinds[] = {Kind::null,   Kind::boolean, Kind::uint,  Kind::sint,  Kind::f64,
                                   Kind::string, Kind::array,   Kind::array, Kind::object};
  return kinds[data_.index()];
}

bool Value::as_bool() const {
  const bool* b = std::get_if<kBool>(&data_);
  return b && *b;
}

std::uint64_t Value::as_uint() const {
  const std::uint64_t* n = std::get_if<kUint>(&data_);
  return n ? *n : 0;
}

std::int64_t Value::as_sint() const {
  const std::int64_t* n = std::get_if<kSint>(&data_);
  return n ? *n : 0;
}

double Value::as_f64() const {
  const double* d = std::get_if<kF64>(&data_);
  return d ? *d : 0;
}

std::string_view Value::as_string() const {
  const std::string* s = std::get_if<kString>(&data_);
  return s ? std::string_view(*s) : std::string_view();
}

Value::Elements Value::elements() const {
  if (const auto* elements = std::get_if<kArray>(&data_)) {
    return Elements(elements->data(), nullptr, elements->size());
  }
  if (const auto* bytes = std::get_if<kBytes>(&data_)) {
    return Elements(nullptr, bytes->view().data(), bytes->size());
  }
  return Elements();
}

std::optional<std::span<const std::uint8_t>> Value::packed_bytes() const {
  if (const auto* bytes = std::get_if<kBytes>(&data_)) return bytes->view();
  return std::nullopt;
}

std::optional<Bytes> Value::shared_bytes() const {
  if (const auto* bytes = std::get_if<kBytes>(&data_)) return *bytes;
  return std::nullopt;
}

const std::vector<Value::Member>& Value::members() const {
  const auto* members = std::get_if<kObject>(&data_);
  return members ? *members : no_members();
}

const Value* Value::find(std::string_view key) const {
  for (const Member& m : members()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

const Value& Value::byte_value(std::uint8_t b) {
  static const std::array<Value, 256> values = [] {
    std::array<Value, 256> v;
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = Value::uint(i);
    return v;
  }();
  return values[b];
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.as_bool() == b.as_bool();
    case Kind::uint:
      return a.as_uint() == b.as_uint();
    case Kind::sint:
      return a.as_sint() == b.as_sint();
    case Kind::f64:
      return std::bit_cast<std::uint64_t>(a.as_f64()) == std::bit_cast<std::uint64_t>(b.as_f64());
    case Kind::string:
      return a.as_string() == b.as_string();
    case Kind::array: {
      auto pa = a.packed_bytes();
      auto pb = b.packed_bytes();
      if (pa && pb) return std::equal(pa->begin(), pa->end(), pb->begin(), pb->end());
      const Value::Elements ea = a.elements();
      const Value::Elements eb = b.elements();
      return std::equal(ea.begin(), ea.end(), eb.begin(), eb.end());
    }
    case Kind::object:
      return a.members() == b.members();
  }
  return false;
}

// ---- Parser ----

namespace detail {

namespace {

bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}
bool is_white(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

std::uint32_t load_le32(const char* p) {
  const auto b = [p](int i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i]));
  };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// The value of an element of one to three digits at `p`, followed by at least 4 - digits more
// readable bytes, or 256 and more when it is none of 0..255 (a leading zero makes it 256).
std::uint32_t small_number(const char* p, unsigned digits) {
  if (digits > 1 && p[0] == '0') return 256;
  // Move the digits to the top bytes, the last one highest; borrows from the bytes after them
  // run off the top.
  const std::uint32_t d = (load_le32(p) - 0x30303030u) << (8 * (4 - digits));
  return ((d >> 8) & 0xFF) * 100 + ((d >> 16) & 0xFF) * 10 + (d >> 24);
}

#if defined(__SSE2__) || defined(_M_X64)
constexpr bool kHaveBlocks = true;

// The commas of 64 bytes as a bit mask (bit i for p[i]), or nothing when a byte there is neither
// a digit nor a comma.
std::optional<std::uint64_t> comma_mask(const char* p) {
  std::uint64_t commas = 0, fitting = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i comma = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t);
    const auto bits = [](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m)));
    };
    commas |= bits(comma) << (16 * i);
    fitting |= bits(_mm_or_si128(comma, digit)) << (16 * i);
  }
  if (fitting != ~std::uint64_t{0}) return std::nullopt;
  return commas;
}
#else
constexpr bool kHaveBlocks = false;
std::optional<std::uint64_t> comma_mask(const char*) {
  return std::nullopt;
}
#endif

// Grows `bytes` for at least one more byte, never past `most` (what the rest of the text can
// hold): a large array is reserved close to its size rather than doubled past it.
void grow(ByteBuffer& bytes, std::size_t most) {
  bytes.reserve(std::min(most, std::max<std::size_t>(64, bytes.capacity() * 2)));
}

// The room an array's bytes can still need: each element takes two bytes of text at least.
std::size_t most_bytes(const ByteBuffer& bytes, const char* p, const char* end) {
  return bytes.size() + static_cast<std::size_t>(end - p) / 2 + 1;
}

// Reads the common elements -- one to three digits and a comma -- from `p` into `bytes`, and
// gives where it stopped: at an element of any other form, or near the end of the text.
const char* read_plain_bytes(const char* p, const char* end, ByteBuffer& bytes) {
  std::uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  std::size_t capacity = bytes.capacity();
  const auto make_room = [&](std::size_t n) {
    if (capacity - size >= n) return;
    bytes.set_size(size);
    grow(bytes, most_bytes(bytes, p, end));
    data = bytes.data();
    capacity = bytes.capacity();
  };

  // Blocks of 64 bytes of digits and commas: the commas come from one bit mask, so elements do
  // not wait on one another. Each block begins at an element; one cut by the block's end
  // begins the next block.
  while (kHaveBlocks && end - p >= 64 + 4) {
    const std::optional<std::uint64_t> mask = comma_mask(p);
    if (!mask || *mask == 0) break;
    make_room(32);  // an element takes two bytes at least
    unsigned start = 0;
    bool unfit = false;
    for (std::uint64_t commas = *mask; commas != 0; commas &= commas - 1) {
      const unsigned at = static_cast<unsigned>(std::countr_zero(commas));
      const unsigned digits = at - start;
      const std::uint32_t n = digits - 1 < 3 ? small_number(p + start, digits) : 256;
      if (n > 255) {
        unfit = true;
        break;
      }
      data[size++] = static_cast<std::uint8_t>(n);
      start = at + 1;
    }
    p += start;
    if (unfit) break;
  }

  // Then four bytes at a time.
  while (end - p >= 4) {
    // A byte is a digit when its high nibble is 3 and adding 6 leaves it so.
    const std::uint32_t word = load_le32(p);
    const std::uint32_t non_digit =
        ((word & 0xF0F0F0F0u) ^ 0x30303030u) | (((word + 0x06060606u) & 0xF0F0F0F0u) ^ 0x30303030u);
    const unsigned digits = static_cast<unsigned>(std::countr_zero(non_digit)) / 8;
    if (digits - 1 >= 3 || p[digits] != ',') break;
    const std::uint32_t n = small_number(p, digits);
    if (n > 255) break;
    make_room(1);
    data[size++] = static_cast<std::uint8_t>(n);
    p += digits + 1;
  }
  bytes.set_size(size);
  return p;
}

}  // namespace

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  result<Value> run();

 private:
  // What reading at a point came to.
  enum class Step {
    done,     // a value is complete
    pending,  // a container is open and the value of its next element or member is due
    failed,   // an error is recorded
  };

  // A container being read. An array starts packed and turns general at its first element that
  // is not an integer from 0 to 255.
  struct Frame {
    bool object = false;
    bool packed = true;
    ByteBuffer bytes;
    std::vector<Value> elements;
    MemberList members;
    std::string key;  // of the member whose value is being read
  };
  // The stack grows by moving frames, never by copying what they hold.
  static_assert(std::is_nothrow_move_constructible_v<Frame>);

  Step begin_value(Value& out);
  Step open_array(Value& out);
  Step open_object(Value& out);
  Step read_packed(Frame& frame, Value& out);
  Step continue_array(Frame& frame, Value& out);
  Step continue_object(Frame& frame, Value& out);
  Step read_key(Frame& frame);
  Value close(Frame& frame);
  static void unpack(Frame& frame);

  bool read_string(std::string& out);
  bool read_number(Value& out);
  bool read_literal(std::string_view word);

  void skip_white() {
    while (p_ != end_ && is_white(*p_)) ++p_;
  }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
  // Records `message` just after the current byte (or at the end of the text); always false.
  bool fail(const char* message) {
    return fail_at({message, static_cast<std::size_t>((p_ == end_ ? end_ : p_ + 1) - begin_)});
  }
  bool fail_at(jsonscan::Fault fault) {
    fault_ = fault;
    return false;
  }
  Step failed(const char* message) {
    fail(message);
    return Step::failed;
  }
  Error error() const;

  const char* const begin_;
  const char* p_;
  const char* const end_;
  std::vector<Frame> stack_;
  jsonscan::Fault fault_;
};

static_assert(std::is_nothrow_move_constructible_v<Value>);

result<Value> Parser::run() {
  Value value;
  for (;;) {
    Step step = begin_value(value);
    // Hand each complete value to its container, closing every container that ends with it.
    while (step == Step::done) {
      if (stack_.empty()) {
        skip_white();
        if (p_ == end_) return value;
        fail("trailing characters");
        return error();
      }
      Frame& frame = stack_.back();
      step = frame.object ? continue_object(frame, value) : continue_array(frame, value);
    }
    if (step == Step::failed) return error();
  }
}

Parser::Step Parser::begin_value(Value& out) {
  skip_white();
  if (p_ == end_) return failed("EOF while parsing a value");
  switch (*p_) {
    case '[':
      return open_array(out);
    case '{':
      return open_object(out);
    case '"': {
      std::string s;
      if (!read_string(s)) return Step::failed;
      out = Value::string(std::move(s));
      return Step::done;
    }
    case 't':
      if (!read_literal("true")) return Step::failed;
      out = Value::boolean(true);
      return Step::done;
    case 'f':
      if (!read_literal("false")) return Step::failed;
      out = Value::boolean(false);
      return Step::done;
    case 'n':
      if (!read_literal("null")) return Step::failed;
      out = Value();
      return Step::done;
    default:
      if (*p_ == '-' || is_digit(*p_)) return read_number(out) ? Step::done : Step::failed;
      return failed("expected value");
  }
}

Parser::Step Parser::open_array(Value& out) {
  if (stack_.size() >= max_depth) return failed("recursion limit exceeded");
  ++p_;
  Frame& frame = stack_.emplace_back();
  skip_white();
  if (p_ == end_) return failed("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    out = close(frame);
    return Step::done;
  }
  return read_packed(frame, out);
}

// Reads elements while they are integers from 0 to 255, straight into the frame's bytes. Gives
// done when the array ends, pending when an element of another kind is due (the frame is general
// from then on).
Parser::Step Parser::read_packed(Frame& frame, Value& out) {
  ByteBuffer& bytes = frame.bytes;
  for (;;) {
    p_ = read_plain_bytes(p_, end_, bytes);

    // Anything else, one element at a time.
    skip_white();
    if (p_ == end_) return failed("EOF while parsing a value");
    if (*p_ == ']') return failed("trailing comma");  // the first element never gets here
    const char* start = p_;
    if (*p_ != '-' && !is_digit(*p_)) {
      unpack(frame);
      return Step::pending;
    }
    Value number;
    if (!read_number(number)) return Step::failed;
    if (number.kind() != Kind::uint || number.as_uint() > 255) {
      p_ = start;
      unpack(frame);
      return Step::pending;
    }
    if (bytes.size() == bytes.capacity()) grow(bytes, most_bytes(bytes, p_, end_));
    bytes.data()[bytes.size()] = static_cast<std::uint8_t>(number.as_uint());
    bytes.set_size(bytes.size() + 1);

    skip_white();
    if (p_ == end_) return failed("EOF while parsing a list");
    if (*p_ == ']') {
      ++p_;
      out = close(frame);
      return Step::done;
    }
    if (*p_ != ',') return failed("expected `,` or `]`");
    ++p_;
  }
}

void Parser::unpack(Frame& frame) {
  frame.packed = false;
  frame.elements.reserve(frame.bytes.size() + 1);
  for (std::uint8_t b : frame.bytes.view()) frame.elements.push_back(Value::uint(b));
  frame.bytes = ByteBuffer();
}

Parser::Step Parser::continue_array(Frame& frame, Value& value) {
  frame.elements.push_back(std::move(value));
  skip_white();
  if (p_ == end_) return failed("EOF while parsing a list");
  if (*p_ == ',') {
    ++p_;
    skip_white();
    if (at(']')) return failed("trailing comma");
    return Step::pending;
  }
  if (*p_ != ']') return failed("expected `,` or `]`");
  ++p_;
  value = close(frame);
  return Step::done;
}

Parser::Step Parser::open_object(Value& out) {
  if (stack_.size() >= max_depth) return failed("recursion limit exceeded");
  ++p_;
  Frame& frame = stack_.emplace_back();
  frame.object = true;
  skip_white();
  if (p_ == end_) return failed("EOF while parsing an object");
  if (*p_ == '}') {
    ++p_;
    out = close(frame);
    return Step::done;
  }
  return read_key(frame);
}

Parser::Step Parser::continue_object(Frame& frame, Value& value) {
  frame.members.add(std::move(frame.key), std::move(value));
  skip_white();
  if (p_ == end_) return failed("EOF while parsing an object");
  if (*p_ == ',') {
    ++p_;
    skip_white();
    if (p_ == end_) return failed("EOF while parsing a value");
    if (*p_ == '}') return failed("trailing comma");
    return read_key(frame);
  }
  if (*p_ != '}') return failed("expected `,` or `}`");
  ++p_;
  value = close(frame);
  return Step::done;
}

// At the byte where a key is due: reads it and its colon.
Parser::Step Parser::read_key(Frame& frame) {
  if (*p_ != '"') return failed("key must be a string");
  if (!read_string(frame.key)) return Step::failed;
  skip_white();
  if (p_ == end_) return failed("EOF while parsing an object");
  if (*p_ != ':') return failed("expected `:`");
  ++p_;
  return Step::pending;
}

// Makes the value of the innermost container and drops its frame.
Value Parser::close(Frame& frame) {
  Value v;
  if (frame.object) {
    v.data_.emplace<kObject>(std::move(frame.members).take());
  } else if (frame.packed) {
    frame.bytes.trim();
    v.data_.emplace<kBytes>(std::move(frame.bytes));
  } else {
    v.data_.emplace<kArray>(std::move(frame.elements));
  }
  stack_.pop_back();
  return v;
}

bool Parser::read_string(std::string& out) {
  std::size_t i = static_cast<std::size_t>(p_ - begin_) + 1;  // past the opening quote
  jsonscan::StringText string;
  jsonscan::Fault fault;
  const bool ok =
      jsonscan::scan_string(text(), i, &out, jsonscan::ShortHex::digit_first, string, fault);
  p_ = begin_ + i;
  if (!ok) return fail_at(fault);
  if (!string.escaped) out.assign(begin_ + string.begin, begin_ + string.end);
  return true;
}

bool Parser::read_number(Value& out) {
  std::size_t i = static_cast<std::size_t>(p_ - begin_);
  jsonscan::NumberText number;
  jsonscan::Fault fault;
  const bool ok = jsonscan::scan_number(text(), i, number, fault);
  p_ = begin_ + i;
  if (!ok) return fail_at(fault);
  const bool negative = number.negative;

  // The integer part, accumulated while it fits 64 bits. `magnitude` follows the decimal
  // exponent of the leading digit, to tell an overflow from an underflow.
  std::uint64_t integer = 0;
  bool fits = true;
  std::int64_t magnitude = 0;
  bool nonzero = false;
  if (begin_[number.int_begin] != '0') {
    nonzero = true;
    magnitude = -1;
    for (const char* q = begin_ + number.int_begin; q != begin_ + number.int_end; ++q) {
      const unsigned d = static_cast<unsigned>(*q - '0');
      if (integer > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
      if (fits) integer = integer * 10 + d;
      if (magnitude < 1'000'000) ++magnitude;
    }
  }
  for (const char* q = begin_ + number.fraction_begin;
       q != begin_ + number.fraction_end && !nonzero; ++q) {
    if (*q != '0') nonzero = true;
    if (magnitude > -1'000'000) --magnitude;
  }
  if (number.has_exponent) {
    std::int64_t exponent = 0;
    for (const char* q = begin_ + number.exponent_begin; q != begin_ + number.exponent_end; ++q) {
      if (exponent < 1'000'000) exponent = exponent * 10 + (*q - '0');
    }
    magnitude += number.exponent_negative ? -exponent : exponent;
  }

  if (number.whole() && fits) {
    if (!negative) {
      out = Value::uint(integer);
      return true;
    }
    if (integer == 0) {
      out = Value::f64(-0.0);  // -0 is no negative integer
      return true;
    }
    if (integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      out = Value::sint(static_cast<std::int64_t>(0 - integer));
      return true;
    }
  }

  double d = 0;
  const auto [end, ec] = std::from_chars(begin_ + number.begin, p_, d);
  if (ec == std::errc::result_out_of_range) {
    // The error points just after the number.
    if (nonzero && magnitude > 0) return fail_at({"number out of range", number.end});
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != p_) {
    return fail("invalid number");
  }
  out = Value::f64(d);
  return true;
}

bool Parser::read_literal(std::string_view word) {
  for (char c : word) {
    if (p_ == end_) return fail("EOF while parsing a value");
    if (*p_ != c) return fail("expected ident");
    ++p_;
  }
  return true;
}

Error Parser::error() const {
  const char* point = begin_ + fault_.point;
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q != point; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  return kv::error(std::string(fault_.message) + " at line " + std::to_string(line) + " column " +
                   std::to_string(point - line_start));
}

}  // namespace detail

result<Value> parse(std::string_view text) {
  return detail::Parser(text).run();
}

}  // namespace kv::json
