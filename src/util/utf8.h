#pragma once
// UTF-8 in the strict form: no overlong forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

namespace kv::utf8 {

// One character read at a place in a text.
struct Decoded {
  char32_t code = 0;    // when valid
  std::size_t len = 1;  // the sequence, or else the maximal ill-formed part (at least 1 byte)
  bool valid = false;
};

// The character whose sequence starts at text[i] (i < text.size()). An ill-formed part is as
// the Encoding Standard's decoder takes it: the byte that breaks a sequence starts the next one.
Decoded decode(std::string_view text, std::size_t i);

// Whether `text` is well-formed UTF-8.
bool valid(std::string_view text);

// The length of the well-formed sequence that starts at text[i], or 0 when none does.
std::size_t sequence_length(std::string_view text, std::size_t i);

// Appends the code point `c` (at most U+10FFFF).
void append(std::string& out, char32_t c);

}  // namespace kv::utf8
