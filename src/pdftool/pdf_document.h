// Opening one PDF file with qpdf and deciding whether it can serve as pages.
#pragma once

#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

#include "pdftool/windowed_file_source.h"

namespace pdftool {

enum class PdfStatus {
  Usable,      // opened, possibly after qpdf repaired it, with at least one page
  CannotRead,  // the file cannot be opened or read
  NotUsable    // not a PDF, damaged beyond repair, locked by a password, or without pages
};

enum class FileAccess {
  KeepOpen,     // the file stays open while the document lives
  OpenWhenRead  // for merges of very many files: after EndParsing, the file
                // is open only during each read
};

struct OpenedPdf {
  PdfStatus status = PdfStatus::NotUsable;
  std::unique_ptr<QPDF> document;  // set when Usable

  // Once the objects that are needed have been read (copied, or checked):
  // what the file still gives is stream data, for which it keeps less.
  void EndParsing() {
    if (file) file->EndParsing(access == FileAccess::KeepOpen);
  }
  std::shared_ptr<WindowedFileSource> file;
  FileAccess access = FileAccess::KeepOpen;
};

// utf8Path is the file's name in UTF-8, which qpdf opens on every platform.
// Never throws.
OpenedPdf OpenPdf(const std::string& utf8Path, FileAccess access);

}  // namespace pdftool
