// UTF-8 helpers shared by the store and the organization engine. All of them
// take arbitrary bytes: a byte that does not start a well-formed sequence
// decodes as U+FFFD (one replacement per maximal ill-formed subpart), so no
// input makes them read out of bounds or loop. Nothing here depends on the
// locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace penwick {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the scalar value that starts at text[pos] and advances pos past it.
// An ill-formed sequence gives U+FFFD and advances past its maximal
// ill-formed subpart (at least one byte). Requires pos < text.size().
char32_t decode_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of the scalar value `c`.
void append_utf8(std::string& out, char32_t c);

// The offset of the first byte of `text` that does not belong to a
// well-formed UTF-8 sequence (an overlong form, a surrogate, a value above
// U+10FFFF or a cut sequence), or npos when all of it is well-formed.
std::size_t first_invalid_utf8(std::string_view text);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// True for letters and digits in the Unicode sense: the Alphabetic property,
// or general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// `text` without Unicode white space at both ends / at the start / at the
// end. The result is a view into `text`.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Number of scalar values in `text` (each ill-formed subpart counts as one).
std::size_t count_chars(std::string_view text);

// The first `n` scalar values of `text` (all of it when it has fewer). The
// cut always falls between two decoded units, never inside a sequence.
std::string_view take_chars(std::string_view text, std::size_t n);

// Calls f(code_point, byte_offset, byte_length) for each decoded unit.
template <typename F>
void for_each_char(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = decode_next(text, pos);
    f(c, start, pos - start);
  }
}

}  // namespace penwick
