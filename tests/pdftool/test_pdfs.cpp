/*
 * Builds small PDFs in memory with qpdf and reads them back, so that tests need no stored sample
 * files. The public writers all go through Write, which makes one page per text, applies at most
 * one Extra step to the finished pages, then saves with or without encryption. PageTexts and
 * AddLinks recover a page's text from between the first parentheses of its content stream, which
 * is the form Write gives it. Texts must therefore hold no parentheses or backslashes.
 */
#include "pdftool/test_pdfs.h"

#include <sstream>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace velmor::test {
namespace {

enum class Extra { None, Links, Inheritance };

// Needs the pages in place already, since the links point at page objects and wrap round at both
// ends. In a file of one page, both page links lead to that page itself.
void AddLinks(QPDF& pdf) {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  const std::size_t n = pages.size();
  for (std::size_t i = 0; i < n; ++i) {
    QPDFObjectHandle page = pages[i].getObjectHandle();
    std::string content;
    Pl_String pipeline("page contents", nullptr, content);
    pages[i].pipeContents(&pipeline);
    // For the content "BT /F1 24 Tf 72 720 Td (A1) Tj ET" the parentheses stand at 23 and 26, so
    // this takes 26 - 23 - 1 = 2 characters from 24 on: "A1".
    const std::string text = content.substr(content.find('(') + 1, content.find(')') - content.find('(') - 1);
    QPDFObjectHandle web = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Link /Rect [72 40 300 60] /A << /S /URI /URI (https://example.com/" + text +
        ") >> >>"));
    QPDFObjectHandle next = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [400 40 450 60] /Dest [null /Fit] >>"));
    // A reference to a page object cannot be had from the parsed text, so null holds its place
    // until here. With three pages, page 2 gets (2 + 1) % 3 = 0.
    next.getKey("/Dest").setArrayItem(0, pages[(i + 1) % n].getObjectHandle());
    QPDFObjectHandle previous = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Link /Rect [460 40 520 60] /A << /S /GoTo /D [null /XYZ null null null] >> >>"));
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: for page 0 of
    // 3 it is (0 + 3 - 1) % 3 = 2.
    previous.getKey("/A").getKey("/D").setArrayItem(0, pages[(i + n - 1) % n].getObjectHandle());
    QPDFObjectHandle annotations = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle annotation : {web, next, previous}) {
      // The loop variable is a copy of the handle, not of the dictionary, so the key lands in the
      // annotation itself.
      annotation.replaceKey("/P", page);
      annotations.appendItem(annotation);
    }
    page.replaceKey("/Annots", annotations);
  }
}

void MoveAttributesToPageTree(QPDF& pdf) {
  QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
  tree.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 300 400]"));
  bool first = true;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QPDFObjectHandle object = page.getObjectHandle();
    // Write gives each page the same resources, so those of the first page serve for the whole
    // tree.
    if (first) tree.replaceKey("/Resources", object.getKey("/Resources"));
    first = false;
    object.removeKey("/Resources");
    // A page's own media box would win over the inherited one, and the page would stay 595 by 842.
    object.removeKey("/MediaBox");
  }
}

// A null password leaves the file unencrypted.
void Write(const std::filesystem::path& path, const std::vector<std::string>& pageTexts, const PdfPassword* password,
           Extra extra = Extra::None) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle resources =
      QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
  QPDFPageDocumentHelper pages(pdf);
  for (const std::string& text : pageTexts) {
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
    page.replaceKey("/Resources", resources);
    // The text goes into the PDF string as it is, without escaping, and Helvetica has no glyphs
    // for Japanese, so plain ASCII texts suit best.
    page.replaceKey("/Contents", pdf.newStream("BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET\n"));
    // false appends at the end, which keeps the pages in the order of pageTexts.
    pages.addPage(QPDFPageObjectHelper(page), false);
  }
  if (extra == Extra::Links) AddLinks(pdf);
  if (extra == Extra::Inheritance) MoveAttributesToPageTree(pdf);
  // QPDFWriter keeps the name's pointer until it has written.
  const std::string fileName = QpdfFileName(path);
  QPDFWriter writer(pdf, fileName.c_str());
  // Objects inside object streams can be found only through a cross-reference stream, so this one
  // setting brings both.
  if (extra == Extra::Links) writer.setObjectStreamMode(qpdf_o_generate);
  if (password != nullptr) {
    // All permissions are granted, so the passwords decide about opening the file and nothing else
    // is restricted.
    writer.setR6EncryptionParameters(password->user.c_str(), password->owner.c_str(), true, true, true, true, true,
                                     true, qpdf_r3p_full, true);
  }
  writer.write();
}

}  // namespace

std::string QpdfFileName(const std::filesystem::path& path) {
  // u8string() gives char8_t, which does not convert to std::string by itself; the bytes are
  // copied over unchanged.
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

void WriteLinkedPdf(const std::filesystem::path& path, const std::vector<std::string>& pageTexts) {
  Write(path, pageTexts, nullptr, Extra::Links);
}

void WriteInheritingPdf(const std::filesystem::path& path, const std::vector<std::string>& pageTexts) {
  Write(path, pageTexts, nullptr, Extra::Inheritance);
}

bool PassesQpdfCheck(const std::filesystem::path& path, std::string* report) {
  const std::string fileName = QpdfFileName(path);
  // The list ends with a null pointer because initializeFromArgv is given no count.
  const char* argv[] = {"qpdf", "--check", fileName.c_str(), nullptr};
  std::ostringstream out;
  auto logger = QPDFLogger::create();
  // Results and errors share one stream, so the report keeps them in the order they came.
  logger->setOutputStreams(&out, &out);
  QPDFJob job;
  job.setLogger(logger);
  try {
    job.initializeFromArgv(argv);
    job.run();
  } catch (const std::exception& e) {
    out << e.what();
    *report = out.str();
    return false;
  }
  *report = out.str();
  return job.getExitCode() == 0;  // neither errors nor warnings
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
    // Without an opening parenthesis the search starts at npos and finds nothing either. Such a
    // page still adds an empty text, so that indexes in the result stay page numbers.
    const std::size_t close = content.find(')', open);
    texts.push_back(open == std::string::npos || close == std::string::npos
                        ? std::string()
                        : content.substr(open + 1, close - open - 1));
  }
  return texts;
}

}  // namespace velmor::test
