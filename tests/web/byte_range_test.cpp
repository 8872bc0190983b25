/*
 * Feeds Range headers and file sizes to AnswerRange, and header texts with one fixed tag to
 * EntityTagMatches and RangeStillValid. An answer is a kind plus a first and last byte, both
 * inclusive, and the bytes count for a part alone. Ranges and tags are tested apart and share no
 * state, so the tests run in any order.
 */
#include "web/byte_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmor::web {
namespace {

using Kind = RangeAnswer::Kind;

// The last byte of a 1000 byte file is 999, so "bytes=-100" begins at 1000 - 100 = 900 and
// "bytes=900-5000" stops at 999.
TEST(ByteRangeTest, AnswersOneRangeAndServesTheWholeFileForWhatItDoesNotServe) {
  struct Case {
    std::optional<std::string> header;
    std::int64_t size;
    Kind kind;
    std::int64_t first;
    std::int64_t last;
  };
  const Case cases[] = {
      {std::nullopt, 1000, Kind::kWhole, 0, 0},
      {"bytes=0-99", 1000, Kind::kPart, 0, 99},
      {"bytes=500-", 1000, Kind::kPart, 500, 999},
      {"bytes=900-5000", 1000, Kind::kPart, 900, 999},  // cut at the end
      {"bytes=-100", 1000, Kind::kPart, 900, 999},      // the last bytes
      {"bytes=-5000", 1000, Kind::kPart, 0, 999},       // more than there is
      {"bytes=999-999", 1000, Kind::kPart, 999, 999},
      {"Bytes = 10-19", 1000, Kind::kPart, 10, 19},       // unit in any case, blanks around
      {"bytes=1000-", 1000, Kind::kUnsatisfiable, 0, 0},  // begins past the end
      {"bytes=99999999999999999999-", 1000, Kind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::kUnsatisfiable, 0, 0},    // an empty file has no byte 0
      {"bytes=0-9,20-29", 1000, Kind::kWhole, 0, 0},  // several: the whole file
      {"bytes=20-10", 1000, Kind::kWhole, 0, 0},      // invalid: ignored
      {"bytes=a-b", 1000, Kind::kWhole, 0, 0},
      {"bytes=+1-5", 1000, Kind::kWhole, 0, 0},
      {"items=0-5", 1000, Kind::kWhole, 0, 0},
      {"bytes", 1000, Kind::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    const RangeAnswer answer =
        AnswerRange(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    EXPECT_EQ(answer.kind, c.kind);
    // The zeros in the other rows are fillers: for a whole or unsatisfiable answer the range is
    // not compared.
    if (c.kind == Kind::kPart) {
      EXPECT_EQ(answer.range.first, c.first);
      EXPECT_EQ(answer.range.last, c.last);
    }
  }
}

TEST(ByteRangeTest, EntityTagsDecideRevalidationAndRanges) {
  const std::string tag = "\"abc\"";
  EXPECT_TRUE(EntityTagMatches("\"abc\"", tag));
  EXPECT_TRUE(EntityTagMatches("\"x\", W/\"abc\"", tag));
  EXPECT_TRUE(EntityTagMatches("*", tag));
  EXPECT_FALSE(EntityTagMatches("\"abcd\"", tag));
  EXPECT_FALSE(EntityTagMatches(std::nullopt, tag));
  // A missing header means the opposite here: without a condition the range holds, while without a
  // tag list nothing matches.
  EXPECT_TRUE(RangeStillValid(std::nullopt, tag));
  EXPECT_TRUE(RangeStillValid(" \"abc\" ", tag));
  EXPECT_FALSE(RangeStillValid("W/\"abc\"", tag));  // If-Range compares strongly
  EXPECT_FALSE(RangeStillValid("Tue, 15 Nov 1994 08:12:31 GMT", tag));
}

}  // namespace
}  // namespace velmor::web
