// Names from the library's files in the front's pages: always text, never
// markup, in an element's text and in a quoted attribute alike.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "web/html_text.h"

namespace velmor::web {
namespace {

TEST(HtmlTextTest, MarkupCharactersBecomeReferences) {
  struct Case {
    std::u16string text;
    std::string html;
  };
  const Case cases[] = {
      {u"", ""},
      {u"plain name", "plain name"},
      {u"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {u"\"'><img src=x onerror=alert(1)>", "&quot;&#39;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {u"&", "&amp;"},
      {u"&amp;", "&amp;amp;"},
      {u"a=\"b\" c='d'", "a=&quot;b&quot; c=&#39;d&#39;"},
      {u"%2e%2e%2f", "%2e%2e%2f"},
      {u"請求書 <第1巻>",
       "\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8 &lt;\xE7\xAC\xAC"
       "1\xE5\xB7\xBB&gt;"},
      // Control characters, which a document may not hold, show as U+FFFD.
      {std::u16string(u"a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {u"a\x01\n\r\t\x1F"
       u"b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {u"\x7F\x85\x9F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\u00A0\u00E9", "\xC2\xA0\xC3\xA9"},  // the first characters past the controls stay
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, u'\xDC00'), "\xEF\xBF\xBD"},  // an unpaired surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeHtml(c.text), c.html) << platform::ToUtf8(c.text);
}

}  // namespace
}  // namespace velmor::web
