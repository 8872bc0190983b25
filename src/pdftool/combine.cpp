#include "pdftool/combine.h"

#include <cstdio>

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdftool/file_system.h"
#include "pdftool/pdf_document.h"

namespace pdftool {
namespace {

// Above this many inputs each file is opened only while it is read, as qpdf's
// own command does: a process may hold only so many open files (the Windows C
// runtime allows 512 streams).
constexpr std::size_t kMaxFilesKeptOpen = 200;

PDFVersion VersionOf(QPDF& document) {
  int major = 1, minor = 3;
  std::sscanf(document.getPDFVersion().c_str(), "%d.%d", &major, &minor);
  return PDFVersion(major, minor, document.getExtensionLevel());
}

// Removes the temporary file on every way out but the one that put it in place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!kept_) RemoveFile(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  bool MoveTo(const std::string& target) {
    kept_ = MoveIntoPlace(path_, target);
    return kept_;
  }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace

bool CombineFiles(const std::vector<std::string>& utf8Inputs, const std::string& utf8Output) {
  if (utf8Output.empty()) return false;
  try {
    QPDF combined;
    combined.emptyPDF();
    combined.setSuppressWarnings(true);
    QPDFPageDocumentHelper combinedPages(combined);
    const FileAccess access = utf8Inputs.size() > kMaxFilesKeptOpen ? FileAccess::OpenWhenRead : FileAccess::KeepOpen;
    PDFVersion version(1, 3);
    std::size_t pageCount = 0;

    for (const std::string& input : utf8Inputs) {
      OpenedPdf source = OpenPdf(input, access);
      if (source.status != PdfStatus::Usable) continue;
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source.document).getAllPages()) {
        // Copies the page and all it refers to, sharing what several pages of
        // one file share. Stream data is not copied now: the writer reads it
        // from the input file, raw, when it writes.
        combinedPages.addPage(page, false);
        ++pageCount;
      }
      version.updateIfGreater(VersionOf(*source.document));
      // The copies no longer need the parsed source, only its file; dropping
      // it here keeps memory to one input's objects at a time.
      source.EndParsing();
    }
    if (pageCount == 0) return false;

    TemporaryFile temporary(utf8Output + ".tmp");
    {
      QPDFWriter writer(combined, temporary.path().c_str());
      // Streams go out as they came in: no decoding and re-encoding of data
      // that is already compressed (page images above all). Only streams
      // stored without any filter get compressed.
      writer.setDecodeLevel(qpdf_dl_none);
      writer.setCompressStreams(true);
      writer.setMinimumPDFVersion(version);
      writer.write();
    }  // the writer closes the file here, before it is moved
    return temporary.MoveTo(utf8Output);
  } catch (...) {
    return false;
  }
}

}  // namespace pdftool
