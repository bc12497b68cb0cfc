// JSON text -> value. Checks, besides the sanitizers: a value written back as text reads as the
// same value; keys are held once; packed arrays hold what the text said; and, where nlohmann-json
// is at hand, a strict reader of its own accepts exactly the texts this one accepts and reads
// the same value from them.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "util/json_text.h"
#include "util/json_value.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define KV_HAVE_NLOHMANN 1
#endif

namespace {

using kv::json::Kind;
using kv::json::Value;

void check(bool ok) {
  if (!ok) std::abort();
}

void write(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::uint:
      out += std::to_string(v.as_uint());
      return;
    case Kind::sint:
      out += std::to_string(v.as_sint());
      return;
    case Kind::f64: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_f64(), std::chars_format::scientific);
      out.append(buf, r.ptr);
      return;
    }
    case Kind::string:
      kv::jsontext::append_quoted(out, v.as_string());
      return;
    case Kind::array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.elements()) {
        if (!first) out += ',';
        first = false;
        write(e, out);
      }
      out += ']';
      return;
    }
    case Kind::object: {
      out += '{';
      std::set<std::string_view> keys;
      bool first = true;
      for (const auto& [k, e] : v.members()) {
        check(keys.insert(k).second);
        if (!first) out += ',';
        first = false;
        kv::jsontext::append_quoted(out, k);
        out += ':';
        write(e, out);
      }
      out += '}';
      return;
    }
  }
}

// A packed array is one of integers 0..255 only.
void check_packed(const Value& v) {
  if (auto bytes = v.packed_bytes()) {
    check(v.elements().size() == bytes->size());
    for (const Value& e : v.elements()) check(e.kind() == Kind::uint && e.as_uint() <= 255);
  }
  for (const Value& e : v.elements()) check_packed(e);
  for (const auto& m : v.members()) check_packed(m.second);
}

#ifdef KV_HAVE_NLOHMANN
using Other = nlohmann::ordered_json;

bool same(const Value& v, const Other& o) {
  switch (o.type()) {
    case Other::value_t::null:
      return v.kind() == Kind::null;
    case Other::value_t::boolean:
      return v.kind() == Kind::boolean && v.as_bool() == o.get<bool>();
    case Other::value_t::number_unsigned:
      return v.kind() == Kind::uint && v.as_uint() == o.get<std::uint64_t>();
    case Other::value_t::number_integer:
      // nlohmann reads -0 as the integer 0; it is a floating-point number here.
      if (o.get<std::int64_t>() == 0) return v.kind() == Kind::f64 && v.as_f64() == 0;
      return v.kind() == Kind::sint && v.as_sint() == o.get<std::int64_t>();
    case Other::value_t::number_float:
      return v.kind() == Kind::f64 && v.as_f64() == o.get<double>();
    case Other::value_t::string:
      return v.kind() == Kind::string && v.as_string() == o.get_ref<const std::string&>();
    case Other::value_t::array: {
      if (v.kind() != Kind::array || v.elements().size() != o.size()) return false;
      std::size_t i = 0;
      for (const Value& e : v.elements()) {
        if (!same(e, o[i++])) return false;
      }
      return true;
    }
    case Other::value_t::object: {
      if (v.kind() != Kind::object || v.members().size() != o.size()) return false;
      auto it = o.begin();
      for (const auto& [k, e] : v.members()) {
        if (k != it.key() || !same(e, it.value())) return false;
        ++it;
      }
      return true;
    }
    default:
      return false;
  }
}

std::size_t depth_of(std::string_view text) {
  std::size_t depth = 0, most = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return most;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kv::json::parse(text);

#ifdef KV_HAVE_NLOHMANN
  // No JSON text holds a NUL byte, raw or in a string.
  if (text.find('\0') != std::string_view::npos) check(!parsed.ok());
  // nlohmann takes a NUL byte for the end of the text, passes over a leading byte-order mark
  // and knows no depth limit; leave those out.
  if (text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF") &&
      depth_of(text) <= kv::json::max_depth) {
    Other other = Other::parse(text.begin(), text.end(), nullptr, false);
    check(parsed.ok() == !other.is_discarded());
    if (parsed.ok()) check(same(*parsed, other));
  }
#endif

  if (!parsed.ok()) return 0;
  check_packed(*parsed);
  std::string again;
  write(*parsed, again);
  auto reparsed = kv::json::parse(again);
  check(reparsed.ok());
  check(*reparsed == *parsed);
  const Value copy = *parsed;
  check(copy == *parsed);
  return 0;
}
