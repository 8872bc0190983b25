#include "pdftool/pdf_document.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include "pdftool/windowed_file_source.h"

namespace velmor::pdftool {

OpenedPdf OpenPdf(const std::string& utf8Path) {
  if (utf8Path.empty()) return {PdfStatus::CannotRead, nullptr};
  try {
    auto document = std::make_unique<QPDF>();
    // qpdf reports repairs as warnings on stderr; the host program's console
    // is not ours to write to.
    document->setSuppressWarnings(true);
    document->processInputSource(std::make_shared<WindowedFileSource>(utf8Path));
    // The page tree is read now, so that a file whose pages cannot be found
    // is refused here and not half-way through a merge.
    if (document->getAllPages().empty()) return {PdfStatus::NotUsable, nullptr};
    return {PdfStatus::Usable, std::move(document)};
  } catch (const QPDFSystemError&) {
    return {PdfStatus::CannotRead, nullptr};
  } catch (const QPDFExc& e) {
    return {e.getErrorCode() == qpdf_e_system ? PdfStatus::CannotRead : PdfStatus::NotUsable, nullptr};
  } catch (...) {
    return {PdfStatus::NotUsable, nullptr};
  }
}

}  // namespace velmor::pdftool
