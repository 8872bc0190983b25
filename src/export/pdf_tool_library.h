// The PDF tool library as one export uses it: loaded, its three entry points
// found, and unloaded when the object goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdftool/pdftool_entry_points.h"
#include "platform/dynamic_library.h"

namespace velmor::exporting {

class PdfToolLibrary {
 public:
  // nullptr when the library cannot be loaded or lacks one of the entry
  // points: a library that would fail in the middle of an export is as good
  // as none, and it is unloaded again at once.
  static std::unique_ptr<PdfToolLibrary> Load(const std::u16string& fullPath);

  std::int32_t LoadPDF(const char* path) const { return loadPdf_(path); }
  void FreePDF(std::int32_t handle) const { freePdf_(handle); }
  std::int32_t CombinePDFEx(const char* listPath, const char* outputPath) const {
    return combinePdfEx_(listPath, outputPath, 0, 0);
  }

 private:
  PdfToolLibrary(std::unique_ptr<platform::DynamicLibrary> library, pdftool::LoadPdfEntry loadPdf,
                 pdftool::FreePdfEntry freePdf, pdftool::CombinePdfExEntry combinePdfEx)
      : library_(std::move(library)), loadPdf_(loadPdf), freePdf_(freePdf), combinePdfEx_(combinePdfEx) {}

  std::unique_ptr<platform::DynamicLibrary> library_;
  pdftool::LoadPdfEntry loadPdf_;
  pdftool::FreePdfEntry freePdf_;
  pdftool::CombinePdfExEntry combinePdfEx_;
};

}  // namespace velmor::exporting
