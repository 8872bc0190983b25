// Writes the benchmark's input files: COUNT PDF files of PAGES pages each in
// FOLDER, named 0001.pdf, 0002.pdf, ... Each page looks like a scanned page
// with a caption: a Flate-compressed image that compresses poorly (as scans
// do), a text line naming the page, and a font shared by the pages of a file.
//
// Usage: make_pdfs FOLDER COUNT PAGES
#include <cstdio>
#include <cstdlib>
#include <string>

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

void WriteFile(const std::string& path, int fileNumber, int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle font = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  QPDFPageDocumentHelper pageHelper(pdf);
  for (int page = 1; page <= pages; ++page) {
    QPDFObjectHandle image = pdf.newStream(NoiseImage(static_cast<unsigned>(fileNumber * 1000 + page)));
    image.replaceDict(QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Image /Width 128 /Height 128 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> /XObject << >> >>");
    resources.getKey("/Font").replaceKey("/F1", font);
    resources.getKey("/XObject").replaceKey("/Im1", image);
    const std::string content = "q 451 0 0 451 72 300 cm /Im1 Do Q BT /F1 24 Tf 72 760 Td (file " +
                                std::to_string(fileNumber) + " page " + std::to_string(page) + ") Tj ET\n";
    QPDFObjectHandle pageObject =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
    pageObject.replaceKey("/Resources", resources);
    pageObject.replaceKey("/Contents", pdf.newStream(content));
    pageHelper.addPage(QPDFPageObjectHelper(pageObject), false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.setCompressStreams(true);  // content and image Flate-compressed, as producers do
  writer.write();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_pdfs FOLDER COUNT PAGES\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int count = std::atoi(argv[2]);
  const int pages = std::atoi(argv[3]);
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%04d.pdf", i);
    WriteFile(folder + name, i, pages);
  }
  return 0;
}
