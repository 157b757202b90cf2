/*
 * Reads UTF-8 by Unicode's table of well-formed sequences, with sequence_at as the single
 * classifier that checking, decoding, repair and quoting all step through. It reports how many
 * bytes a sequence spans and whether it is well-formed. For an ill-formed one, the length covers
 * only the bytes that could still have begun a valid sequence, so every caller advances by the
 * same amount and yields one replacement there. quoted_text repairs first and escapes second, so
 * its byte scan can rely on well-formed input.
 */
#include "engine/utf8.hpp"

#include <cstddef>
#include <iterator>

#include <fmt/format.h>

namespace vantorel {
namespace {

struct Sequence {
  std::size_t length;  // bytes of the sequence, or of its maximal ill-formed prefix
  bool valid;
};

// The sequence that starts at text[i] (Unicode table 3-7 of well-formed
// byte sequences).
Sequence sequence_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {1, true};
  std::size_t trail = 0;
  // Only the first trail byte gets a narrowed range; later trail bytes are always 0x80..0xBF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Bytes 0x80..0xC1 and 0xF5..0xFF cannot start a sequence, so each counts alone as one
    // ill-formed byte.
    return {1, false};
  }
  for (std::size_t k = 1; k <= trail; ++k) {
    // A sequence cut off by the end of the text spans the k bytes read so far, so E2 82 at the end
    // gives length 2.
    if (i + k >= text.size()) return {k, false};
    const unsigned char b = byte(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    // The bad trail byte is not counted, so it is read again as a possible lead: E0 80 gives
    // length 1, and 80 then fails on its own.
    if (!ok) return {k, false};
  }
  return {trail + 1, true};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Sequence s = sequence_at(text, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Sequence s = sequence_at(text, pos);
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + k])); };
  char32_t cp = U'\uFFFD';
  if (s.valid) {
    switch (s.length) {
      case 1: cp = byte(0); break;
      // The lead's marker bits are masked off and each trail byte adds six bits, so C3 A9 gives
      // 0x03 << 6 | 0x29, which is U+00E9.
      case 2: cp = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F); break;
      case 3: cp = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F); break;
      default: cp = (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
  }
  pos += s.length;
  return cp;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the well-formed bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    const Sequence s = sequence_at(text, i);
    if (!s.valid) {
      // Well-formed bytes are copied in runs. At an ill-formed part, the pending run goes out,
      // then U+FFFD as EF BF BD, and the next run starts after the part, so "a\xFFb" becomes a, EF
      // BF BD, b.
      out.append(text.substr(run, i - run));
      out.append("\xEF\xBF\xBD");
      run = i + s.length;
    }
    i += s.length;
  }
  // This copies the tail after the last ill-formed part, or the whole text when there was none.
  out.append(text.substr(run));
  return out;
}

std::string quoted_text(std::string_view raw) {
  const std::string text = to_valid_utf8(raw);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
          // U+0080..U+009F; the text is well-formed, so the next byte is 0x80..0x9F.
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          // Skips the trail byte, which is already written in the escape.
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vantorel
