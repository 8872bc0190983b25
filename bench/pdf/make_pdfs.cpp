// Writes the benchmark's input files.
//
//   make_pdfs image FOLDER COUNT PAGES [FIRST]
//   make_pdfs text FOLDER COUNT PAGES [FIRST]
//     COUNT PDF files of PAGES pages each in FOLDER, numbered from FIRST
//     (default 1): 0001.pdf, 0002.pdf, ...
//     image: each page looks like a scanned page with a caption: a
//     Flate-compressed image that compresses poorly (as scans do), a text line
//     naming the page, and a font shared by the pages of a file.
//     text: each page is a page of an office document: one Flate-compressed
//     content stream of some forty lines of text in a standard Type1 font (not
//     embedded), shared by the pages of a file.
//   make_pdfs annotate INPUT OUTPUT
//     INPUT rewritten by qpdf with object and cross-reference streams, each
//     page given a web link and a link to the next page (the last page: to the
//     first), as a word processor's export puts them.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace {

constexpr int kImageSide = 128;

std::string NoiseImage(unsigned seed) {
  std::string pixels(kImageSide * kImageSide * 3, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // Half noise, half gradient: a scan compresses somewhat, not much.
    pixels[i] = static_cast<char>(((state >> 16) & 0x7F) + (i % 256) / 2);
  }
  return pixels;
}

// Some forty lines of prose-like text that differ from page to page.
std::string TextPageContent(int fileNumber, int page) {
  static const char* const kWords[] = {"binder", "page",   "library", "cabinet", "archive", "invoice",
                                       "the",    "of",     "and",     "report",  "quarter", "meeting",
                                       "notes",  "budget", "to",      "for",     "with",    "review"};
  unsigned state = static_cast<unsigned>(fileNumber * 7919 + page * 104729);
  std::string content =
      "BT /F1 11 Tf 13 TL 72 770 Td (File " + std::to_string(fileNumber) + " page " + std::to_string(page) + ") Tj\n";
  for (int line = 0; line < 40; ++line) {
    std::string text;
    while (text.size() < 80) {
      state = state * 1103515245u + 12345u;
      text += kWords[(state >> 16) % std::size(kWords)];
      text += ' ';
    }
    content += "T* (" + text + ") Tj\n";
  }
  return content + "ET\n";
}

void WriteFile(const std::string& path, bool images, int fileNumber, int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      images ? "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
             : "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  QPDFPageDocumentHelper pageHelper(pdf);
  for (int page = 1; page <= pages; ++page) {
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
    resources.getKey("/Font").replaceKey("/F1", font);
    std::string content;
    if (images) {
      QPDFObjectHandle image = pdf.newStream(NoiseImage(static_cast<unsigned>(fileNumber * 1000 + page)));
      image.replaceDict(QPDFObjectHandle::parse(
          "<< /Type /XObject /Subtype /Image /Width 128 /Height 128 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
      resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
      resources.getKey("/XObject").replaceKey("/Im1", image);
      content = "q 451 0 0 451 72 300 cm /Im1 Do Q BT /F1 24 Tf 72 760 Td (file " + std::to_string(fileNumber) +
                " page " + std::to_string(page) + ") Tj ET\n";
    } else {
      content = TextPageContent(fileNumber, page);
    }
    // Office documents come in more than one paper size.
    const char* mediaBox = !images && fileNumber % 3 == 0 ? "[0 0 612 792]" : "[0 0 595 842]";
    QPDFObjectHandle pageObject =
        pdf.makeIndirectObject(QPDFObjectHandle::parse(std::string("<< /Type /Page /MediaBox ") + mediaBox + " >>"));
    pageObject.replaceKey("/Resources", resources);
    pageObject.replaceKey("/Contents", pdf.newStream(content));
    pageHelper.addPage(QPDFPageObjectHelper(pageObject), false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.setCompressStreams(true);  // contents and images Flate-compressed, as producers do
  writer.write();
}

void Annotate(const std::string& input, const std::string& output) {
  QPDF pdf;
  pdf.processFile(input.c_str());
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    QPDFObjectHandle page = pages[i].getObjectHandle();
    QPDFObjectHandle web = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [72 40 300 60] /Border [0 0 0]"
                                " /A << /S /URI /URI (https://example.com/page" +
                                std::to_string(i + 1) + ") >> >>"));
    QPDFObjectHandle next = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [400 40 520 60] /Border [0 0 0] >>"));
    next.replaceKey("/Dest", QPDFObjectHandle::parse("[null /Fit]"));
    next.getKey("/Dest").setArrayItem(0, pages[(i + 1) % pages.size()].getObjectHandle());
    if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(web);
    page.getKey("/Annots").appendItem(next);
  }
  QPDFWriter writer(pdf, output.c_str());
  writer.setObjectStreamMode(qpdf_o_generate);
  writer.write();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "annotate" && argc == 4) {
    Annotate(argv[2], argv[3]);
    return 0;
  }
  if ((kind != "image" && kind != "text") || argc < 5 || argc > 6) {
    std::fprintf(stderr,
                 "usage: make_pdfs image|text FOLDER COUNT PAGES [FIRST]\n"
                 "       make_pdfs annotate INPUT OUTPUT\n");
    return 2;
  }
  const std::string folder = argv[2];
  const int count = std::atoi(argv[3]);
  const int pages = std::atoi(argv[4]);
  const int first = argc == 6 ? std::atoi(argv[5]) : 1;
  for (int i = first; i < first + count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%04d.pdf", i);
    WriteFile(folder + name, kind == "image", i, pages);
  }
  return 0;
}
