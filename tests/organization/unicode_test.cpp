#include "core/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace penwick {
namespace {

std::vector<char32_t> decode_all(std::string_view text) {
  std::vector<char32_t> out;
  for_each_char(text, [&out](char32_t c, std::size_t, std::size_t) { out.push_back(c); });
  return out;
}

TEST(Utf8Decode, WellFormedAndIllFormedSequences) {
  constexpr char32_t R = kReplacementCharacter;
  struct Case {
    std::string bytes;
    std::vector<char32_t> expected;
  };
  const Case cases[] = {
      {"aé", {U'a', U'é'}},
      {"\xE2\x82\xAC", {U'€'}},
      {"\xF0\x9F\x98\x80", {U'\U0001F600'}},
      {std::string("a\0b", 3), {U'a', U'\0', U'b'}},
      {"a\xFF"
       "b",
       {U'a', R, U'b'}},
      {"\x80\xBF", {R, R}},                // lone continuation bytes
      {"\xC0\x80", {R, R}},                // overlong NUL
      {"\xE2\x82", {R}},                   // truncated at the end: one maximal subpart
      {"\xE2\x82z", {R, U'z'}},            // truncated before an ASCII byte
      {"\xED\xA0\x80", {R, R, R}},         // surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},  // above U+10FFFF
      {"\xF0\x9F\x98", {R}},               // emoji cut short
      {"\xE0\x9F\x80", {R, R, R}},         // overlong three-byte form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_all(c.bytes), c.expected) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Classes, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'\0', U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\u00AD', kReplacementCharacter}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(Utf8Classes, AlphanumericIsLettersAndDigitsInTheUnicodeSense) {
  // Letters of several scripts, Nd, Nl and No digits.
  for (char32_t c : {U'a', U'Z', U'0', U'9', U'é', U'ß', U'\u05D0', U'\u0628', U'\u4E2D', U'\u0966', U'\u2160',
                     U'\u00BD', U'\u00B2', U'\U0001D400', U'\u0345'}) {
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U' ', U'-', U'_', U'\0', U'\u0301', U'\u00A0', U'\U0001F600', U'\u20AC', kReplacementCharacter,
                     U'\U0010FFFF'}) {
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string start_trimmed;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\r\n", "", ""},
      {"  a b  ", "a b", "a b  "},
      {"\u00A0\u3000Caf\u00E9\u2028\u0085", "Caf\u00E9", "Caf\u00E9\u2028\u0085"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {"x\xC2", "x\xC2", "x\xC2"},                          // an ill-formed tail is not white space
      {"x\xA0", "x\xA0", "x\xA0"},                          // a lone continuation byte either
      {"x\xE2\x80", "x\xE2\x80", "x\xE2\x80"},              // nor an incomplete U+2000
      {"\xF0\xE2\x80\x80", "\xF0", "\xF0\xE2\x80\x80"},     // U+2000 after a broken lead byte
      {"\u05E9\u05DC\u05D5\u05DD ", "\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.text), c.trimmed) << testing::PrintToString(c.text);
    EXPECT_EQ(trim_start(c.text), c.start_trimmed) << testing::PrintToString(c.text);
  }
}

TEST(Utf8Length, CountsAndTakesScalarValuesNeverCuttingASequence) {
  const std::string emoji = "\U0001F600\U0001F600\U0001F600";
  EXPECT_EQ(count_chars(emoji), 3u);
  EXPECT_EQ(take_chars(emoji, 2), "\U0001F600\U0001F600");
  EXPECT_EQ(take_chars(emoji, 9), emoji);
  EXPECT_EQ(take_chars(emoji, 0), "");

  const std::string combining = "e\u0301e\u0301";  // each accent is its own scalar value
  EXPECT_EQ(count_chars(combining), 4u);
  EXPECT_EQ(take_chars(combining, 3), "e\u0301e");

  const std::string nul(std::string("a\0b", 3));
  EXPECT_EQ(count_chars(nul), 3u);
  EXPECT_EQ(take_chars(nul, 2), std::string("a\0", 2));

  const std::string broken =
      "a\xE2\x82"
      "b";  // the truncated sequence counts as one unit
  EXPECT_EQ(count_chars(broken), 3u);
  EXPECT_EQ(take_chars(broken, 2), "a\xE2\x82");
}

}  // namespace
}  // namespace penwick
