// Request targets read strictly: segments decoded one by one, UTF-8 checked,
// and no "." or ".." step in any form.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web/request_target.h"

namespace velmor::web {
namespace {

using Segments = std::vector<std::u16string>;

TEST(RequestTargetTest, PathsAreSplitThenDecodedSegmentBySegment) {
  struct Case {
    std::string target;
    std::optional<Segments> segments;  // std::nullopt: refused (400)
  };
  const Case cases[] = {
      {"/", Segments{}},
      {"/a/b", Segments{u"a", u"b"}},
      {"/a/", Segments{u"a", u""}},
      {"/a//b", Segments{u"a", u"", u"b"}},
      {"/a%2Fb", Segments{u"a/b"}},  // an encoded slash stays in its segment
      {"/a%2fb/c", Segments{u"a/b", u"c"}},
      {"/a+b%20c", Segments{u"a+b c"}},  // "+" is a space only in a query
      {"/%E6%9B%B8", Segments{u"書"}},
      {"/\xE6\x9B\xB8", Segments{u"書"}},
      {"/%F0%9F%98%80", Segments{u"\U0001F600"}},
      {"/%EF%BF%BF", Segments{u"\uFFFF"}},
      {"/%F4%8F%BF%BF", Segments{u"\U0010FFFF"}},
      {"/%C2%A0", Segments{u"\u00A0"}},
      {"/%2e%2e%2f", Segments{u"../"}},  // one segment, a name like any other
      {"/..a/.b", Segments{u"..a", u".b"}},
      {"/a?q=1#frag", Segments{u"a"}},
      {"http://host:8080/a/b", Segments{u"a", u"b"}},
      {"http://host", Segments{}},
      // Steps up or in place, in any spelling.
      {"/..", std::nullopt},
      {"/.", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/a/..", std::nullopt},
      {"/%2e%2e", std::nullopt},
      {"/%2E%2E/x", std::nullopt},
      {"/.%2e", std::nullopt},
      {"/%2e", std::nullopt},
      // Percent signs without two hex digits.
      {"/%", std::nullopt},
      {"/%4", std::nullopt},
      {"/%zz", std::nullopt},
      {"/a%G0", std::nullopt},
      // Not UTF-8: overlong forms, surrogates, past U+10FFFF, cut short, stray bytes.
      {"/%C0%AF", std::nullopt},
      {"/%C1%BF", std::nullopt},
      {"/%E0%80%AF", std::nullopt},
      {"/%F0%80%80%AF", std::nullopt},
      {"/%ED%A0%80", std::nullopt},
      {"/%ED%BF%BF", std::nullopt},
      {"/%F4%90%80%80", std::nullopt},
      {"/%F5%80%80%80", std::nullopt},
      {"/%FF", std::nullopt},
      {"/%E6%9B", std::nullopt},
      {"/%E6%9Bx", std::nullopt},
      {"/%80", std::nullopt},
      {"/\xFF", std::nullopt},
      // Control characters, NUL among them.
      {"/a%00b", std::nullopt},
      {"/a%0Ab", std::nullopt},
      {"/a%0D%0Ab", std::nullopt},
      {"/%1F", std::nullopt},
      {"/%7F", std::nullopt},
      {"/%C2%80", std::nullopt},
      {"/%C2%9F", std::nullopt},
      // Neither a path nor an absolute URL.
      {"", std::nullopt},
      {"*", std::nullopt},
      {"a/b", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<RequestTarget> target = ParseRequestTarget(c.target);
    ASSERT_EQ(target.has_value(), c.segments.has_value()) << c.target;
    if (target) {
      EXPECT_EQ(target->segments, *c.segments) << c.target;
    }
  }
}

TEST(RequestTargetTest, QueryParametersAreDecodedWithPlusAsSpace) {
  struct Case {
    std::string target;
    std::optional<std::vector<std::pair<std::u16string, std::u16string>>> query;
  };
  const Case cases[] = {
      {"/search", std::vector<std::pair<std::u16string, std::u16string>>{}},
      {"/search?", std::vector<std::pair<std::u16string, std::u16string>>{}},
      {"/search?q=a+b%2Bc", {{{u"q", u"a b+c"}}}},
      {"/search?q=%E6%9B%B8&lang=ja", {{{u"q", u"書"}, {u"lang", u"ja"}}}},
      {"/search?x&&y=1=2&", {{{u"x", u""}, {u"y", u"1=2"}}}},
      {"/search?q=a/b?c", {{{u"q", u"a/b?c"}}}},
      {"/search?q=..", {{{u"q", u".."}}}},  // dots are only steps in a path
      {"/search?q=%26%3D", {{{u"q", u"&="}}}},
      {"/search?q=%ZZ", std::nullopt},
      {"/search?q=%00", std::nullopt},
      {"/search?q=%C0%AF", std::nullopt},
      {"/search?%FF=1", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<RequestTarget> target = ParseRequestTarget(c.target);
    ASSERT_EQ(target.has_value(), c.query.has_value()) << c.target;
    if (!target) continue;
    std::vector<std::pair<std::u16string, std::u16string>> query;
    for (const QueryParameter& parameter : target->query) query.emplace_back(parameter.name, parameter.value);
    EXPECT_EQ(query, *c.query) << c.target;
  }
}

TEST(RequestTargetTest, FindGivesTheFirstValueOfAName) {
  const std::optional<RequestTarget> target = ParseRequestTarget("/s?q=one&q=two&empty");
  ASSERT_TRUE(target.has_value());
  ASSERT_NE(target->Find(u"q"), nullptr);
  EXPECT_EQ(*target->Find(u"q"), u"one");
  ASSERT_NE(target->Find(u"empty"), nullptr);
  EXPECT_EQ(*target->Find(u"empty"), u"");
  EXPECT_EQ(target->Find(u"Q"), nullptr);
  EXPECT_EQ(target->Find(u"missing"), nullptr);
}

}  // namespace
}  // namespace velmor::web
