#pragma once
// Strict one-pass reading of JSON text straight into records, shared by the configuration
// readers: a reading point over the text with its one scratch buffer, scalar readers, a skip for
// values nobody keeps, the record rule (object or array form), and reading errors with the line
// and column of the fault. No tree of values is built.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "util/json_text.h"

namespace kv {

struct ReadingError {
  std::string message;
  std::size_t line = 0;    // 1 + line feeds before the point
  std::size_t column = 0;  // bytes from the last line feed before the point (or the start)
};

// Error("<message, debug-escaped>", line: L, column: C), the form start-up messages quote.
std::string format_reading_error(const ReadingError& e);

// A record read from a text, or why the text could not be read.
template <class T>
class [[nodiscard]] read_result {
 public:
  read_result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  read_result(ReadingError e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const ReadingError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ReadingError> v_;
};

namespace jsonread {

// A JSON number as the text gives it: integers stay integers while they fit 64 bits.
struct Number {
  enum class Kind : std::uint8_t { uint, sint, f64 } kind = Kind::uint;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;

  double as_f64() const;
  std::string describe() const;
};

// The text, the index of the next byte to look at, and the buffers reused by every string and
// every skipped value. Each read starts at the reading point and leaves it just after what it
// read. The first fault ends reading: it is kept here and every reader then gives false, so that
// callers only pass the false on.
class ReadingPoint {
 public:
  static constexpr int kEnd = -1;

  explicit ReadingPoint(std::string_view text) : text_(text) {}

  // Passes over white space (tab, line feed, carriage return, space only) and gives the next
  // byte without taking it, or kEnd.
  int peek_past_whitespace() {
    while (index_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[index_]);
      if (b != ' ' && b != '\n' && b != '\t' && b != '\r') return b;
      ++index_;
    }
    return kEnd;
  }
  void step() { ++index_; }  // takes the byte that peek_past_whitespace gave

  // Faults. The point is the reading point itself, or just after the next byte (the end of the
  // text when there is none), which is where a byte that does not fit is reported.
  bool fail_here(std::string message);
  bool fail_past_next(std::string message);
  const ReadingError& error() const { return error_; }

  // Values, each after white space. Wrong kinds are reported with the expectation given.
  bool read_text(std::string& out);  // a string ("a string")
  bool read_flag(bool& out);         // true or false ("a boolean")
  bool read_f64(double& out);        // any number ("f64")
  bool skip_value();                 // any value, checked as JSON and not kept, to any depth

  // After the opening quote: the rest of a string. `out` views the text itself, or the scratch
  // buffer when the string holds escapes, and stays valid until the next string is read.
  bool read_string_rest(std::string_view& out) { return scan_string(&out); }
  // After the first letter of true, false or null: the remaining letters.
  bool read_ident_rest(std::string_view rest);
  // At a '-' or a digit.
  bool read_number(Number& out) { return scan_number(&out); }

  // "invalid type: <the value here, described>, expected <expected>"; the value is read to its
  // end first when it is a literal, number or string, so its own syntax faults come first.
  bool fail_wrong_kind(std::string_view expected);

  // Object forms: before each member, passes the comma and reads the key, or finds the closing
  // brace (left in place, `end` set). `first` tells whether a member has been read yet.
  bool next_member_key(bool& first, std::string_view& key, bool& end);
  bool read_colon();
  // Arrays: before each element, passes the comma, or finds the closing bracket (left in place,
  // `end` set).
  bool next_element(bool first, bool& end);
  // After the last value of a record's array form: the closing bracket.
  bool end_record_array();
  // After the top-level value: nothing but white space may follow.
  bool finish();

 private:
  int peek() const {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : kEnd;
  }
  bool at_end() const { return index_ >= text_.size(); }
  bool fail_at(std::size_t point, std::string message);
  bool read_literal();                      // at 'n', 't' or 'f': null, true or false
  bool scan_string(std::string_view* out);  // out == nullptr: checked and skipped
  bool scan_number(Number* out);            // out == nullptr: syntax only, size not checked

  std::string_view text_;
  std::size_t index_ = 0;
  std::string scratch_;   // decoded strings with escapes
  std::string brackets_;  // skip_value: the brackets still open, one per level
  ReadingError error_;
};

inline constexpr int kNoField = -1;    // a key that names no field: its value is skipped
inline constexpr int kObjectEnd = -2;  // the closing brace of the object form

// How a record reads: its description in messages, its count text for short array forms and its
// field names in declaration order.
struct RecordShape {
  std::string_view description;  // "struct WindowConfig"
  std::string_view count_text;   // "struct WindowConfig with 10 elements"
  std::span<const std::string_view> fields;
  bool array_form = true;    // whether an array of the field values is read as well
  bool all_required = true;  // false: absent fields are left to the caller
};

// Reads the whole text as one record with `read(rp, out)`; only white space may follow it. On a
// fault the partly read record is dropped: no part of it is ever given out.
template <class T, class Read>
read_result<T> read_whole_text(std::string_view text, Read read) {
  ReadingPoint rp(text);
  T out;
  if (!read(rp, out) || !rp.finish()) return rp.error();
  return out;
}

// The record rule. `read_key(first, field)` reads the next key of the object form and maps it to
// a field index, kNoField or kObjectEnd (ReadingPoint::next_member_key does the reading);
// `read_field(index)` reads that field's value. Fields are reported missing in declaration order
// at the closing brace, and a repeated field at its second key, before its colon.
template <class ReadKey, class ReadField>
bool read_record(ReadingPoint& rp, const RecordShape& shape, ReadKey read_key,
                 ReadField read_field) {
  const int b = rp.peek_past_whitespace();
  if (b == ReadingPoint::kEnd) return rp.fail_past_next("EOF while parsing a value");
  if (b == '{') {
    rp.step();
    std::uint32_t set = 0;  // one bit per field; records have far fewer than 32
    bool first = true;
    for (;;) {
      int field = kNoField;
      if (!read_key(first, field)) return false;
      if (field == kObjectEnd) break;
      if (field == kNoField) {
        if (!rp.read_colon() || !rp.skip_value()) return false;
        continue;
      }
      const std::uint32_t bit = std::uint32_t{1} << field;
      if ((set & bit) != 0) {
        rp.peek_past_whitespace();
        return rp.fail_here(
            jsontext::duplicate_field(shape.fields[static_cast<std::size_t>(field)]));
      }
      if (!rp.read_colon() || !read_field(field)) return false;
      set |= bit;
    }
    rp.step();  // the closing brace
    if (shape.all_required) {
      for (std::size_t f = 0; f < shape.fields.size(); ++f) {
        if ((set & (std::uint32_t{1} << f)) == 0) {
          return rp.fail_here(jsontext::missing_field(shape.fields[f]));
        }
      }
    }
    return true;
  }
  if (b == '[' && shape.array_form) {
    rp.step();
    for (std::size_t n = 0; n < shape.fields.size(); ++n) {
      bool end = false;
      if (!rp.next_element(n == 0, end)) return false;
      if (end) {
        rp.step();  // the closing bracket
        return rp.fail_here(jsontext::invalid_length(n, shape.count_text));
      }
      if (!read_field(static_cast<int>(n))) return false;
    }
    return rp.end_record_array();
  }
  return rp.fail_wrong_kind(shape.description);
}

}  // namespace jsonread
}  // namespace kv
