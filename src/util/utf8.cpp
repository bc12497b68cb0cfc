/*
 * Decodes and encodes UTF-8 one code point at a time. decode checks a sequence from its lead byte,
 * narrowing the second byte's range for the leads that could start overlong, surrogate or
 * too-large forms. It reports how many bytes it took even when it fails. valid and sequence_length
 * are built on decode, and append does the reverse.
 */
#include "util/utf8.h"

namespace kv::utf8 {

Decoded decode(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  char32_t code = 0;
  // The allowed range of the second byte keeps out overlong forms (E0, F0), surrogates (ED) and
  // code points above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes 80..BF, C0, C1 and F5..FF cannot lead, so the default Decoded reports
    // invalid with length 1.
    return {};
  }
  for (std::size_t n = 1; n <= need; ++n) {
    // At the end of the text or at an out-of-range byte, decoding stops with length n, the bytes
    // accepted so far, so the breaking byte is left to start the next read. For example, E0 80
    // gives length 1, since 80 is below A0.
    if (i + n >= text.size()) return {0, n, false};
    const auto b = static_cast<unsigned char>(text[i + n]);
    if (b < lo || b > hi) return {0, n, false};
    // After the second byte, any continuation byte 80..BF is allowed.
    lo = 0x80;
    hi = 0xBF;
    // For example, C3 A9 starts at code 03, then (03 << 6) | 29 gives E9, which is U+00E9.
    code = (code << 6) | (b & 0x3F);
  }
  return {code, need + 1, true};
}

bool valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII are the common case.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(text, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

std::size_t sequence_length(std::string_view text, std::size_t i) {
  const Decoded d = decode(text, i);
  return d.valid ? d.len : 0;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace kv::utf8
