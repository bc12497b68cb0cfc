#pragma once
// A parsed JSON value as the page bridge builds it from a page's message: integers are kept
// apart from floating-point numbers, each object key is held once and keys keep their text order.
//
// An array whose elements are all integers from 0 to 255 -- the way a page hands over a file, one
// number per byte -- is held packed, one byte per element. Element access looks the same for both
// forms; packed_bytes() gives the bytes of a packed array directly.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace kv::json {

enum class Kind : std::uint8_t { null, boolean, uint, sint, f64, string, array, object };

// Arrays and objects nested deeper than this are refused by parse(). Copying and comparing
// values recurse once per level; this many levels stay well inside a small thread stack.
inline constexpr std::size_t max_depth = 1024;

namespace detail {

class Parser;

// Bytes in one malloc'd block grown with realloc: a large block is remapped, not copied, and
// memory past the end is never touched.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::span<const std::uint8_t> bytes);
  ByteBuffer(const ByteBuffer& other) : ByteBuffer(other.view()) {}
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBuffer& operator=(const ByteBuffer& other) { return *this = ByteBuffer(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~ByteBuffer();

  std::span<const std::uint8_t> view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::uint8_t* data() { return data_; }

  // Makes the capacity at least `capacity`.
  void reserve(std::size_t capacity);
  // The caller has written bytes up to `size` (at most the capacity).
  void set_size(std::size_t size) { size_ = size; }
  // Gives back the room past the end when it is worth a call.
  void trim();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace detail

// Bytes held once and shared by whoever reads them: a packed array's block, which a reader can
// hand on without a copy. Never changed once made.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(detail::ByteBuffer block)
      : block_(std::make_shared<const detail::ByteBuffer>(std::move(block))) {}
  // A copy of the bytes in [first, last).
  template <class It>
  Bytes(It first, It last) {
    detail::ByteBuffer block;
    block.reserve(static_cast<std::size_t>(std::distance(first, last)));
    std::size_t n = 0;
    for (; first != last; ++first) block.data()[n++] = static_cast<std::uint8_t>(*first);
    block.set_size(n);
    block_ = std::make_shared<const detail::ByteBuffer>(std::move(block));
  }

  std::span<const std::uint8_t> view() const {
    return block_ ? block_->view() : std::span<const std::uint8_t>();
  }
  const std::uint8_t* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  std::size_t capacity() const { return block_ ? block_->capacity() : 0; }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }

 private:
  std::shared_ptr<const detail::ByteBuffer> block_;
};

class Value {
 public:
  using Member = std::pair<std::string, Value>;
  class Elements;

  Value() = default;  // null
  // Destroys nested arrays and objects without recursion, so any depth is safe. Copying and
  // comparing recurse, one frame per level (see max_depth).
  ~Value();
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;

  static Value boolean(bool b);
  static Value uint(std::uint64_t n);
  static Value sint(std::int64_t n);  // a negative integer; a non-negative one is held as uint
  static Value f64(double d);
  static Value string(std::string s);
  static Value array(std::vector<Value> elements);
  static Value byte_array(std::span<const std::uint8_t> bytes);  // held packed
  static Value byte_array(detail::ByteBuffer bytes);             // takes the block, no copy
  // A repeated key keeps its first position and takes the later value.
  static Value object(std::vector<Member> members);

  Kind kind() const;

  // Scalars: each gives false, 0 or "" for a value of another kind.
  bool as_bool() const;
  std::uint64_t as_uint() const;
  std::int64_t as_sint() const;
  double as_f64() const;
  std::string_view as_string() const;

  // The elements of an array in order; none for other kinds.
  Elements elements() const;
  // The elements of a packed array as bytes; nothing for other arrays and other kinds.
  std::optional<std::span<const std::uint8_t>> packed_bytes() const;
  // The same bytes, shared rather than copied.
  std::optional<Bytes> shared_bytes() const;

  // The members of an object in text order, each key once; none for other kinds.
  const std::vector<Member>& members() const;
  const Value* find(std::string_view key) const;

  // Puts `with(s)` in place of every string value s (not keys) for which it gives a value.
  // Walks without recursion.
  template <class With>
  void replace_strings(With&& with);

  // Same kind and contents; a packed array equals a general one with the same elements, and
  // 0.0 differs from -0.0.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class detail::Parser;

  // The value of a packed element: one of 256 shared integers, so elements() can hand out
  // references.
  static const Value& byte_value(std::uint8_t b);

  bool has_nested_containers() const;
  void move_nested_out(std::vector<Value>& out);

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
               std::vector<Value>, Bytes, std::vector<Member>>
      data_;
};

// A view of an array's elements, valid while the array lives and is not changed.
class Value::Elements {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;

    iterator() = default;
    reference operator*() const { return values_ ? *values_ : Value::byte_value(*bytes_); }
    pointer operator->() const { return &**this; }
    iterator& operator++() {
      if (values_) {
        ++values_;
      } else {
        ++bytes_;
      }
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    friend class Elements;
    iterator(const Value* values, const std::uint8_t* bytes) : values_(values), bytes_(bytes) {}
    const Value* values_ = nullptr;
    const std::uint8_t* bytes_ = nullptr;
  };

  Elements() = default;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Value& operator[](std::size_t i) const {
    return values_ ? values_[i] : Value::byte_value(bytes_[i]);
  }
  iterator begin() const { return {values_, bytes_}; }
  iterator end() const {
    return values_ ? iterator(values_ + size_, nullptr) : iterator(nullptr, bytes_ + size_);
  }

 private:
  friend class Value;
  Elements(const Value* values, const std::uint8_t* bytes, std::size_t size)
      : values_(values), bytes_(bytes), size_(size) {}
  const Value* values_ = nullptr;
  const std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

template <class With>
void Value::replace_strings(With&& with) {
  std::vector<Value*> pending{this};
  while (!pending.empty()) {
    Value* v = pending.back();
    pending.pop_back();
    if (auto* s = std::get_if<std::string>(&v->data_)) {
      if (std::optional<Value> replacement = with(std::string_view(*s))) {
        *v = std::move(*replacement);
      }
    } else if (auto* elements = std::get_if<std::vector<Value>>(&v->data_)) {
      for (Value& e : *elements) pending.push_back(&e);
    } else if (auto* members = std::get_if<std::vector<Member>>(&v->data_)) {
      for (Member& m : *members) pending.push_back(&m.second);
    }
  }
}

// Parses a complete JSON text strictly (RFC 8259): UTF-8 only, no comments, no trailing commas,
// nothing but white space after the value, nesting up to max_depth. Errors read like
// "expected `,` or `]` at line 1 column 7".
result<Value> parse(std::string_view text);

}  // namespace kv::json
