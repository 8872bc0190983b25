// The Range header of a download (RFC 9110, section 14): PDF viewers fetch a
// large file in pieces, and a browser resumes a broken download the same way.
// The front answers one range with 206 and the piece; a header it does not
// serve that way (several ranges, another unit, a malformed value) is
// ignored, which HTTP allows: the whole file goes with 200.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::web {

struct ByteRange {
  std::int64_t first = 0;  // the first byte sent
  std::int64_t last = 0;   // the last byte sent, inclusive
  std::int64_t Length() const { return last - first + 1; }
};

struct RangeAnswer {
  enum class Kind {
    kWhole,          // 200 with the whole file
    kPart,           // 206 with range
    kUnsatisfiable,  // 416 with Content-Range: bytes */<size>
  };
  Kind kind = Kind::kWhole;
  ByteRange range;
};

// What to send of a file of `size` bytes for the request's Range header.
// A range that begins past the end is unsatisfiable; one whose end lies past
// the end is cut at it; a suffix range ("-500") is the last bytes.
RangeAnswer AnswerRange(std::optional<std::string_view> rangeHeader, std::int64_t size);

// Whether an If-Range header lets the Range header count: only when it names
// the file's current entity tag (a strong one; a date is not trusted, since
// the front's times come from the page files, not from the combined file).
bool RangeStillValid(std::optional<std::string_view> ifRange, std::string_view entityTag);

// Whether an If-None-Match header names the entity tag (or is "*"): the
// answer is then 304 without the file.
bool EntityTagMatches(std::optional<std::string_view> ifNoneMatch, std::string_view entityTag);

}  // namespace velmor::web
