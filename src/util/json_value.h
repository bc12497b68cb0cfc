#pragma once
// A parsed JSON value as the page bridge builds it from a page's message: integers are kept
// apart from floating-point numbers, each object key is held once and keys keep their text order.
//
// Interim representation: the API below is what the shell and the argument readers use.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace kv::json {

enum class Kind : std::uint8_t { null, boolean, uint, sint, f64, string, array, object };

class Value {
 public:
  Value() = default;  // null
  static Value boolean(bool b);
  static Value uint(std::uint64_t n);
  static Value sint(std::int64_t n);  // a negative integer
  static Value f64(double d);
  static Value string(std::string s);
  static Value array(std::vector<Value> elements);
  static Value object(std::vector<std::pair<std::string, Value>> members);

  Kind kind() const { return kind_; }
  bool as_bool() const { return b_; }
  std::uint64_t as_uint() const { return u_; }
  std::int64_t as_sint() const { return i_; }
  double as_f64() const { return d_; }
  std::string_view as_string() const { return s_; }
  const std::vector<Value>& elements() const { return elements_; }
  const std::vector<std::pair<std::string, Value>>& members() const { return members_; }
  const Value* find(std::string_view key) const;

 private:
  Kind kind_ = Kind::null;
  bool b_ = false;
  std::uint64_t u_ = 0;
  std::int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
  std::vector<Value> elements_;
  std::vector<std::pair<std::string, Value>> members_;
};

// Parses a complete JSON text (RFC 8259). A repeated key keeps its first position and takes the
// later value.
result<Value> parse(std::string_view text);

}  // namespace kv::json
