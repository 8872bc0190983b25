// Opening one PDF file with qpdf and deciding whether it can serve as pages.
#pragma once

#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

namespace velmor::pdftool {

enum class PdfStatus {
  Usable,      // opened, possibly after qpdf repaired it, with at least one page
  CannotRead,  // the file cannot be opened or read
  NotUsable    // not a PDF, damaged beyond repair, locked by a password, or without pages
};

struct OpenedPdf {
  PdfStatus status = PdfStatus::NotUsable;
  std::unique_ptr<QPDF> document;  // set when Usable; it keeps the file open
};

// utf8Path is the file's name in UTF-8, which qpdf opens on every platform.
// Reads the cross-reference data and the page tree, nothing else. Never
// throws.
OpenedPdf OpenPdf(const std::string& utf8Path);

}  // namespace velmor::pdftool
