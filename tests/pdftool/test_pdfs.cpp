#include "pdftool/test_pdfs.h"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace velmor::test {
namespace {

void Write(const std::filesystem::path& path, const std::vector<std::string>& pageTexts,
           const PdfPassword* password) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle resources = QPDFObjectHandle::parse(
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
  QPDFPageDocumentHelper pages(pdf);
  for (const std::string& text : pageTexts) {
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", pdf.newStream("BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET\n"));
    pages.addPage(QPDFPageObjectHelper(page), false);
  }
  // QPDFWriter keeps the name's pointer until it has written.
  const std::string fileName = QpdfFileName(path);
  QPDFWriter writer(pdf, fileName.c_str());
  if (password != nullptr) {
    writer.setR6EncryptionParameters(password->user.c_str(), password->owner.c_str(), true, true, true, true,
                                     true, true, qpdf_r3p_full, true);
  }
  writer.write();
}

}  // namespace

std::string QpdfFileName(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

void WritePdf(const std::filesystem::path& path, const std::vector<std::string>& pageTexts) {
  Write(path, pageTexts, nullptr);
}

void WriteEncryptedPdf(const std::filesystem::path& path, const std::vector<std::string>& pageTexts,
                       const PdfPassword& password) {
  Write(path, pageTexts, &password);
}

std::vector<std::string> PageTexts(const std::filesystem::path& path) {
  QPDF pdf;
  pdf.processFile(QpdfFileName(path).c_str());
  std::vector<std::string> texts;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    std::string content;
    Pl_String pipeline("page contents", nullptr, content);
    page.pipeContents(&pipeline);
    const std::size_t open = content.find('(');
    const std::size_t close = content.find(')', open);
    texts.push_back(open == std::string::npos || close == std::string::npos
                        ? std::string()
                        : content.substr(open + 1, close - open - 1));
  }
  return texts;
}

}  // namespace velmor::test
