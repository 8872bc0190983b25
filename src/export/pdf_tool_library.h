// The PDF tool library: loaded, its three entry points found, and unloaded
// when the object goes; and the program's one copy of it, kept loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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

// The library as the program holds it: loaded by the first export that needs
// it and kept until this object goes. A library built with mingw-w64 carries
// its own threading runtime, which keeps a record (a thread handle, an event,
// semaphores) of every thread that throws an exception or uses thread-local
// storage inside it; unloading the library does not free those records, so
// loading it once per export would leak handles for as long as the program
// runs.
class KeptPdfToolLibrary {
 public:
  explicit KeptPdfToolLibrary(std::u16string fullPath) : fullPath_(std::move(fullPath)) {}

  // The loaded library; nullptr when it cannot be loaded. A failure is not
  // kept: the next export tries again, so a library put in place later is
  // found without a restart.
  const PdfToolLibrary* Get();

 private:
  std::mutex mutex_;
  const std::u16string fullPath_;
  std::unique_ptr<PdfToolLibrary> library_;
};

}  // namespace velmor::exporting
