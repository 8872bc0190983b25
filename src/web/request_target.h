// What a request target names, decoded once, strictly, before anything else
// looks at it. Every segment of the path is percent-decoded on its own, so an
// encoded "/" stays a character of its segment and never splits it; what a
// segment decodes to must be UTF-8 without control characters, and never "."
// or "..". The front only ever looks the segments up among the names and
// keys it made itself: no part of a URL reaches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::web {

struct QueryParameter {
  std::u16string name;
  std::u16string value;
};

struct RequestTarget {
  // The decoded segments of the path, in order: "/" has none, "/a/b" has
  // "a" and "b", and a trailing "/" gives a last, empty segment ("/a/" has
  // "a" and "").
  std::vector<std::u16string> segments;
  // The query's parameters in order, decoded the same way, with "+" read as
  // a space (the form encoding that browsers use for a query). A parameter
  // without "=" has an empty value; empty pieces ("a=1&&b=2") are skipped.
  std::vector<QueryParameter> query;

  // The value of the first parameter of that name, if there is one.
  const std::u16string* Find(std::u16string_view name) const;
};

// std::nullopt when the target cannot be read (the answer is 400): a target
// that is neither a path ("/…") nor an absolute URL, a "%" without two hex
// digits after it, bytes that are not UTF-8 (overlong forms, surrogates and
// anything past U+10FFFF included), control characters (NUL among them), or
// a segment that is "." or "..", encoded or not. A fragment is ignored.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

// One component (a segment, or a query's name or value) decoded by the same
// rules, without the "."/".." check, which belongs to paths.
std::optional<std::u16string> DecodeUrlComponent(std::string_view text, bool plusIsSpace);

}  // namespace velmor::web
