// The sample page PDFs read by a real PDF library: without repairs (which a
// wrong offset or length would need), one page, and the text in its content.
// qpdf's own smart pointer is on its way out; use only std::shared_ptr.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sample_library/sample_library.h"

namespace velmor::tools::sample_library {
namespace {

TEST(SamplePdfQpdfTest, ParsesCleanlyWithTheTextOnItsOnePage) {
  for (const std::string& text : {PageText(u"Diary", 1), HagakiText(u"バインダ", 12, 2), std::string("(a) \\ b")}) {
    const std::string pdf = MinimalPdf(text);
    QPDF document;
    document.setSuppressWarnings(true);
    document.processMemoryFile("page.pdf", pdf.data(), pdf.size());
    EXPECT_FALSE(document.anyWarnings()) << text;

    auto pages = QPDFPageDocumentHelper(document).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    Pl_Buffer content("content");
    pages[0].pipeContents(&content);
    const std::shared_ptr<Buffer> bytes = content.getBufferSharedPointer();
    const std::string stream(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
    EXPECT_NE(stream.find(") Tj"), std::string::npos);
    EXPECT_EQ(QPDFObjectHandle::parse(
                  "(" + stream.substr(stream.find('(') + 1, stream.rfind(')') - stream.find('(') - 1) + ")")
                  .getStringValue(),
              text);
  }
}

}  // namespace
}  // namespace velmor::tools::sample_library
