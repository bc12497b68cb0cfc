/*
 * Holds either a T or an Error in one std::variant, with index 0 for the value and 1 for the
 * error, so ok() checks the active index. Callers must test ok() or the bool conversion before
 * value(), operator*, operator-> or error(). Those accessors only assert, so without assertions a
 * wrong access makes std::get throw std::bad_variant_access. result<void> keeps a message and a
 * flag instead of a variant.
 */
#pragma once
// A value or an error text. C++20 has no std::expected; this is the small subset we use.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace kv {

struct Error {
  std::string message;
};

inline Error error(std::string message) {
  return Error{std::move(message)};
}

template <class T>
class [[nodiscard]] result {
 public:
  // Both constructors are implicit, so a function can return a T or error(...) directly, as
  // load_program_config does.
  result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(v_).message;
  }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Success or an error text.
template <>
class [[nodiscard]] result<void> {
 public:
  result() = default;
  // Default construction means success, and only this constructor sets failed_.
  result(Error e) : err_(std::move(e.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return err_;
  }
  Error take_error() && { return Error{std::move(err_)}; }

 private:
  std::string err_;
  bool failed_ = false;
};

using status = result<void>;

}  // namespace kv
