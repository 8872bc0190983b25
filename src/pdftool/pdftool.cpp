// The entry points of our PDF tool library. Nothing may escape them as an
// exception: the caller is C code, or at least code that expects C.
#include <exception>
#include <string>

#include "pdftool/combine.h"
#include "pdftool/document_table.h"
#include "pdftool/file_system.h"
#include "pdftool/list_file.h"
#include "pdftool/pdf_document.h"
#include "pdftool/pdftool_entry_points.h"
#include "platform/codepage.h"
#include "platform/file_io.h"
#include "platform/text.h"

#if defined(_WIN32)
#define PDFTOOL_EXPORT  // the export names come from pdftool.def, without decoration
#else
#define PDFTOOL_EXPORT __attribute__((visibility("default")))
#endif

namespace velmor::pdftool {
namespace {

DocumentTable& Documents() {
  static DocumentTable documents;
  return documents;
}

// The caller hands paths in the ANSI code page; qpdf takes UTF-8.
std::string Utf8FromNarrow(const char* narrow) {
  return velmor::platform::ToUtf8(velmor::platform::AnsiToWide(narrow));
}

}  // namespace
}  // namespace velmor::pdftool

extern "C" {

PDFTOOL_EXPORT std::int32_t PDFTOOL_CALL LoadPDF(const char* path) {
  using namespace velmor::pdftool;
  try {
    if (path == nullptr) return kCannotRead;
    // The answer is all the caller gets: the document is closed again here.
    switch (OpenPdf(Utf8FromNarrow(path)).status) {
      case PdfStatus::Usable:
        return Documents().Add();
      case PdfStatus::CannotRead:
        return kCannotRead;
      case PdfStatus::NotUsable:
        return kNotUsable;
    }
    return kNotUsable;
  } catch (...) {
    return velmor::pdftool::kNotUsable;
  }
}

PDFTOOL_EXPORT std::int32_t PDFTOOL_CALL FreePDF(std::int32_t handle) {
  try {
    return velmor::pdftool::Documents().Remove(handle) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

PDFTOOL_EXPORT std::int32_t PDFTOOL_CALL CombinePDFEx(const char* listPath, const char* outputPath,
                                                      std::int32_t reserved1, std::int32_t reserved2) {
  using namespace velmor::pdftool;
  try {
    // No other mode is defined; refusing it keeps a caller that expects one
    // from getting something else.
    if (reserved1 != 0 || reserved2 != 0 || listPath == nullptr || outputPath == nullptr) return 0;
    const std::optional<std::string> list = velmor::platform::ReadFileBytes(velmor::platform::AnsiToWide(listPath));
    if (!list) return 0;
    std::vector<std::string> inputs;
    for (const std::u16string& path : ListedPaths(velmor::platform::Cp932ToWide(*list))) {
      inputs.push_back(velmor::platform::ToUtf8(path));
    }
    return CombineFiles(inputs, Utf8FromNarrow(outputPath)) ? kCombined : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
