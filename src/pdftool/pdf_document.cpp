#include "pdftool/pdf_document.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFSystemError.hh>

namespace pdftool {

OpenedPdf OpenPdf(const std::string& utf8Path, FileAccess access) {
  if (utf8Path.empty()) return {PdfStatus::CannotRead, nullptr, nullptr, access};
  try {
    auto document = std::make_unique<QPDF>();
    // qpdf reports repairs as warnings on stderr; the host program's console
    // is not ours to write to.
    document->setSuppressWarnings(true);
    auto file = std::make_shared<WindowedFileSource>(utf8Path);
    document->processInputSource(file);
    // The page tree is read now, so that a file whose pages cannot be found
    // is refused here and not half-way through a merge.
    const bool hasPages = !QPDFPageDocumentHelper(*document).getAllPages().empty();
    if (!hasPages) return {PdfStatus::NotUsable, nullptr, nullptr, access};
    return {PdfStatus::Usable, std::move(document), std::move(file), access};
  } catch (const QPDFSystemError&) {
    return {PdfStatus::CannotRead, nullptr, nullptr, access};
  } catch (const QPDFExc& e) {
    return {e.getErrorCode() == qpdf_e_system ? PdfStatus::CannotRead : PdfStatus::NotUsable, nullptr, nullptr, access};
  } catch (...) {
    return {PdfStatus::NotUsable, nullptr, nullptr, access};
  }
}

}  // namespace pdftool
