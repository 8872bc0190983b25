// Names in URLs: percent-encoded so that nothing in them acts as URL syntax,
// and read back by the front's own decoding as the same name.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "web/request_target.h"
#include "web/url_encoding.h"

namespace velmor::web {
namespace {

TEST(UrlEncodingTest, OnlyUnreservedCharactersStayAsTheyAre) {
  struct Case {
    std::u16string text;
    std::string encoded;
  };
  const Case cases[] = {
      {u"", ""},
      {u"AZaz09-._~", "AZaz09-._~"},
      {u"a b", "a%20b"},
      {u"a/b", "a%2Fb"},
      {u"a\\b", "a%5Cb"},
      {u"?#&=+%;:@", "%3F%23%26%3D%2B%25%3B%3A%40"},
      {u"<script>", "%3Cscript%3E"},
      {u"\"'><img src=x onerror=alert(1)>", "%22%27%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E"},
      {u"%2e%2e%2f", "%252e%252e%252f"},
      {u"請求書", "%E8%AB%8B%E6%B1%82%E6%9B%B8"},
      {u"\U0001F600", "%F0%9F%98%80"},
      {u"\u00E9", "%C3%A9"},
      {u"a\x01"
       u"b",
       "a%01b"},
      {std::u16string(1, u'\xD800'), "%EF%BF%BD"},  // an unpaired surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.text), c.encoded) << platform::ToUtf8(c.text);
}

TEST(UrlEncodingTest, TheFrontReadsBackWhatItEncoded) {
  const std::u16string names[] = {u"a b+c", u"a/b", u"<script>", u"%2e%2e%2f", u"請求書 2024", u"\U0001F600&=?#"};
  for (const std::u16string& name : names) {
    const std::string encoded = PercentEncode(name);
    EXPECT_EQ(DecodeUrlComponent(encoded, false), name) << encoded;
    EXPECT_EQ(DecodeUrlComponent(encoded, true), name) << encoded;  // no "+" survives encoding
    const std::optional<RequestTarget> target = ParseRequestTarget("/x/" + encoded + "?q=" + encoded);
    ASSERT_TRUE(target.has_value()) << encoded;
    ASSERT_EQ(target->segments.size(), 2u) << encoded;  // an encoded "/" splits nothing
    EXPECT_EQ(target->segments[1], name);
    ASSERT_NE(target->Find(u"q"), nullptr);
    EXPECT_EQ(*target->Find(u"q"), name);
  }
}

}  // namespace
}  // namespace velmor::web
