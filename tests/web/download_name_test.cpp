// The name a browser saves a binder under: the binder's own name in
// filename*, an ASCII fallback in filename, and nothing in either that could
// break the header or name a folder.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "web/download_name.h"

namespace velmor::web {
namespace {

TEST(DownloadNameTest, TheHeaderCarriesTheNameAndAnAsciiFallback) {
  struct Case {
    std::u16string name;
    std::string fallback;  // filename="…"
    std::string encoded;   // filename*=UTF-8''…
  };
  const Case cases[] = {
      {u"Report 2024", "Report 2024.pdf", "Report%202024.pdf"},
      {u"請求書", "binder.pdf", "%E8%AB%8B%E6%B1%82%E6%9B%B8.pdf"},  // nothing of it in ASCII
      {u"報告 2024", "__ 2024.pdf", "%E5%A0%B1%E5%91%8A%202024.pdf"},
      {u"Report.PDF", "Report.pdf", "Report.pdf"},  // its ".pdf" is not doubled
      {u"notes.pdf.txt", "notes.pdf.txt.pdf", "notes.pdf.txt.pdf"},
      {u"", "binder.pdf", "binder.pdf"},
      {u".pdf", "binder.pdf", "binder.pdf"},
      {u"..", "binder.pdf", "...pdf"},
      {u"a\"b\\c/d", "a_b_c_d.pdf", "a%22b_c_d.pdf"},
      {u"<script>", "<script>.pdf", "%3Cscript%3E.pdf"},
      {u"\"'><img src=x onerror=alert(1)>", "_'><img src=x onerror=alert(1)>.pdf",
       "%22%27%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.pdf"},
      {u"A&B", "A&B.pdf", "A%26B.pdf"},
      {u"%2e%2e%2f", "_2e_2e_2f.pdf", "%252e%252e%252f.pdf"},
      {u"x\r\nSet-Cookie: a=b", "x__Set-Cookie: a=b.pdf", "x__Set-Cookie%3A%20a%3Db.pdf"},
      {std::u16string(u"a\0b", 3), "a_b.pdf", "a_b.pdf"},
      {u"\U0001F600a", "_a.pdf", "%F0%9F%98%80a.pdf"},  // a surrogate pair is one character
  };
  for (const Case& c : cases) {
    const std::string expected = "attachment; filename=\"" + c.fallback + "\"; filename*=UTF-8''" + c.encoded;
    const std::string header = AttachmentDisposition(c.name);
    EXPECT_EQ(header, expected) << platform::ToUtf8(c.name);
    EXPECT_EQ(DownloadSegment(c.name), c.encoded) << platform::ToUtf8(c.name);
    // A header value: printable ASCII only, so no line ends and no bytes a
    // browser reads in another code page.
    for (const char byte : header) EXPECT_TRUE(byte >= 0x20 && byte <= 0x7E) << header;
  }
}

}  // namespace
}  // namespace velmor::web
