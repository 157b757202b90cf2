// UTF-8 for texts that come from outside: paths, environment values, JSON
// strings built by code rather than parsed, the text of a text watermark.
// One reading of the bytes for every use: checking, repairing and decoding
// treat an ill-formed sequence alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel {

bool is_valid_utf8(std::string_view text);

// The code point that starts at text[pos] (pos < text.size()), moving pos past
// it. An ill-formed sequence reads as one U+FFFD and pos moves past its
// maximal ill-formed subpart: the text reads as to_valid_utf8 writes it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The text with every ill-formed byte sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (the Unicode-recommended
// practice, the same as a web browser's decoder).
std::string to_valid_utf8(std::string_view text);

// The text between double quotation marks, with quotation marks, backslashes
// and control characters (C0, DEL and C1) escaped by a backslash; ill-formed
// sequences become U+FFFD first. Names a value in an error text or a path
// on the console.
std::string quoted_text(std::string_view raw);

}  // namespace vantorel
