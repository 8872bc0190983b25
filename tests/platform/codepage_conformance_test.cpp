// One table of code-page cases, run against our POSIX conversion natively and
// against WideCharToMultiByte / MultiByteToWideChar under wine (ANSI code page
// 932 there): both sides must give the same bytes and texts.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace velmor::platform {
namespace {

// One row: the UTF-16 text, the code page 932 bytes it must become, and whether some character had
// to be replaced by "?".
struct EncodeCase {
  const char* name;
  std::u16string text;
  std::string bytes;
  bool usedDefaultChar;
};

// Where several codes stand for one character, the rows fix which one is written: 纊 becomes FA 5C
// although ED 40 decodes to it too, and ￢ becomes 81 CA rather than EE F9. Characters that merely
// look like a mapped one, such as the yen sign, must become "?" and set the flag.
const EncodeCase kEncodeCases[] = {
    {"ASCII", u"Auth get NEXTCMD", "Auth get NEXTCMD", false},
    {"hiragana and kanji", u"あ漢字", "\x82\xA0\x8A\xBF\x8E\x9A", false},
    {"a trail byte equal to a backslash", u"ソ表", "\x83\x5C\x95\x5C", false},
    {"half-width katakana", u"ｱｶﾟ", "\xB1\xB6\xDF", false},
    {"NEC special characters", u"①№㈱", "\x87\x40\x87\x82\x87\x8A", false},
    {"NEC row 13 wins over the IBM duplicates", u"∵≒", "\x81\xE6\x81\xE0", false},
    {"IBM extension kanji", u"纊ⅰ", "\xFA\x5C\xFA\x40", false},
    {"full-width not sign", u"￢", "\x81\xCA", false},
    {"Microsoft's own mappings", u"―～∥－", "\x81\x5C\x81\x60\x81\x61\x81\x7C", false},
    {"Latin letter with accent", u"café", "caf?", true},
    {"yen sign is not a backslash", u"\u00A5", "?", true},
    {"wave dash is not in the code page", u"\u301C", "?", true},
    {"euro sign", u"\u20AC", "?", true},
    {"division slash never becomes a separator", u"a\u2215b", "a?b", true},
    {"lone surrogate", std::u16string(1, char16_t(0xD800)), "?", true},
    {"private-use characters of the single bytes", u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3", "\x80\xA0\xFD\xFE\xFF", false},
};

class Cp932Encode : public ::testing::TestWithParam<EncodeCase> {};

// Parameterized cases are numbered by default, so each message carries the row's name to tell
// which one failed.
TEST_P(Cp932Encode, GivesWhatWindowsGives) {
  const EncodeCase& c = GetParam();
  const NarrowText cp932 = WideToCp932(c.text);
  EXPECT_EQ(cp932.bytes, c.bytes) << c.name;
  EXPECT_EQ(cp932.usedDefaultChar, c.usedDefaultChar) << c.name;
  // The host's ANSI code page is 932 on both sides.
  EXPECT_EQ(WideToAnsi(c.text).bytes, c.bytes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Cp932Encode, ::testing::ValuesIn(kEncodeCases));

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string text;
};

// Decoding reports no flag; a bad sequence shows as U+30FB in the text. A lead byte with an
// invalid trail byte takes that byte with it: 81 20 followed by "z" gives U+30FB and "z", without
// the blank.
const DecodeCase kDecodeCases[] = {
    {"ASCII", "PASSword", u"PASSword"},
    {"hiragana and kanji", "\x82\xA0\x8A\xBF\x8E\x9A", u"あ漢字"},
    {"half-width katakana", "\xB1\xB6\xDF", u"ｱｶﾟ"},
    {"NEC special characters", "\x87\x40\x87\x82", u"①№"},
    {"NEC-selected IBM extension", "\xED\x40\xEE\xF9", u"纊￢"},
    {"IBM extension", "\xFA\x40\xFA\x5C", u"ⅰ纊"},
    {"truncated double-byte sequence", "ab\x82", u"ab\u30FB"},
    {"lead byte followed by a blank", "\x81\x20z", u"\u30FBz"},
    {"lead byte followed by DEL", "\x81\x7Fz", u"\u30FBz"},
    {"unassigned double-byte code", "\x85\x40", u"\u30FB"},
    {"unassigned user-defined area", "\xF0\x40", u"\uE000"},
    {"single bytes outside the table", "\x80\xA0\xFD\xFE\xFF", u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"},
};

class Cp932Decode : public ::testing::TestWithParam<DecodeCase> {};

// Both functions get the same bytes, so the explicit code page and the host's ANSI one must agree.
TEST_P(Cp932Decode, GivesWhatWindowsGives) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Cp932ToWide(c.bytes), c.text) << c.name;
  EXPECT_EQ(AnsiToWide(c.bytes), c.text) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Cp932Decode, ::testing::ValuesIn(kDecodeCases));

// The trip starts from the text, not from the bytes, because two byte codes may decode to one
// character and just one of them is written back.
TEST(Cp932RoundTrip, EveryMappedCharacterComesBack) {
  // Every character that encodes without the default character decodes to itself.
  int mapped = 0;
  // The counter is wider than char16_t, which would wrap from 0xFFFF to 0 and never end the loop.
  for (char32_t c = 1; c < 0x10000; ++c) {
    // Half of a surrogate pair is no character on its own.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::u16string text(1, static_cast<char16_t>(c));
    const NarrowText narrow = WideToCp932(text);
    if (narrow.usedDefaultChar) continue;
    // The count keeps the test from passing emptily if the conversion were to report the default
    // character for everything.
    ++mapped;
    // An assertion, so that a broken table stops at its first character instead of reporting
    // thousands.
    ASSERT_EQ(Cp932ToWide(narrow.bytes), text) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  // Code page 932 holds some 7,900 characters, user-defined area included.
  EXPECT_GT(mapped, 7000);
}

}  // namespace
}  // namespace velmor::platform
