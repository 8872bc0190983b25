/*
 * Turns the request's Range header and a file size into what to send, and compares entity tags for
 * If-Range and If-None-Match. AnswerRange returns the whole file whenever the header does not
 * parse, so only a well-formed range can yield a part or kUnsatisfiable. The functions keep no
 * state and work on views of the caller's header text, which has to outlive the call.
 */
#include "web/byte_range.h"

#include <charconv>
#include <limits>

namespace velmor::web {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only, as the grammar has them (no sign, no blanks); a number too
// large for the type stands for "past any end".
std::optional<std::int64_t> ReadPosition(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  // from_chars would take a leading minus for a signed type, so the digits are checked first.
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Twenty nines overflow and become the maximum, which AnswerRange then measures against the
  // file's size.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool SameUnit(std::string_view unit) {
  if (unit.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    const char c = unit[i] >= 'A' && unit[i] <= 'Z' ? static_cast<char>(unit[i] - 'A' + 'a') : unit[i];
    if (c != "bytes"[i]) return false;
  }
  return true;
}

}  // namespace

RangeAnswer AnswerRange(std::optional<std::string_view> rangeHeader, std::int64_t size) {
  RangeAnswer whole;
  if (!rangeHeader) return whole;
  const std::string_view header = Trim(*rangeHeader);
  const std::size_t equals = header.find('=');
  if (equals == std::string_view::npos || !SameUnit(Trim(header.substr(0, equals)))) return whole;
  const std::string_view ranges = Trim(header.substr(equals + 1));
  // Several ranges would need a multipart answer; the whole file serves them.
  if (ranges.find(',') != std::string_view::npos) return whole;
  const std::size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view firstText = ranges.substr(0, dash);
  const std::string_view lastText = ranges.substr(dash + 1);

  RangeAnswer answer;
  answer.kind = RangeAnswer::Kind::kPart;
  if (firstText.empty()) {
    const std::optional<std::int64_t> suffix = ReadPosition(lastText);
    if (!suffix) return whole;
    // "-0" asks for nothing, and an empty file has no last bytes to give.
    if (*suffix == 0 || size == 0) return {RangeAnswer::Kind::kUnsatisfiable, {}};
    // Of 1000 bytes, "-500" gives 500 to 999, and "-2000" gives 0 to 999.
    answer.range = {*suffix >= size ? 0 : size - *suffix, size - 1};
    return answer;
  }
  const std::optional<std::int64_t> first = ReadPosition(firstText);
  if (!first) return whole;
  // Stays so for "500-", which runs to the end of the file.
  std::optional<std::int64_t> last = size - 1;
  if (!lastText.empty()) {
    last = ReadPosition(lastText);
    if (!last) return whole;
    if (*last < *first) return whole;  // invalid: ignored, as HTTP says
  }
  // Tested after the order of the two ends, so "9-5" is ignored whatever the size. An empty file
  // has no valid first byte and ends here.
  if (*first >= size) return {RangeAnswer::Kind::kUnsatisfiable, {}};
  answer.range = {*first, *last >= size ? size - 1 : *last};
  return answer;
}

bool RangeStillValid(std::optional<std::string_view> ifRange, std::string_view entityTag) {
  if (!ifRange) return true;
  // W/ is not removed here, so a weak tag does not equal a strong one.
  return Trim(*ifRange) == entityTag;
}

bool EntityTagMatches(std::optional<std::string_view> ifNoneMatch, std::string_view entityTag) {
  if (!ifNoneMatch) return false;
  std::string_view list = *ifNoneMatch;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = Trim(list.substr(0, comma));
    // Without a comma the list becomes empty, which ends the loop after this item.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item == "*") return true;
    // Weak comparison, as If-None-Match uses: W/"x" matches "x".
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (item == entityTag) return true;
  }
  return false;
}

}  // namespace velmor::web
