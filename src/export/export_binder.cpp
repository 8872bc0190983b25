#include "export/export_binder.h"

#include <optional>
#include <string_view>

#include "app/program_folder.h"
#include "export/pdf_tool_library.h"
#include "export/resolve_binder_pages.h"
#include "platform/codepage.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/pause.h"
#include "platform/text.h"

namespace velmor::exporting {
namespace {

// A narrow path is handed over in a buffer of the platform's path size: at
// most this many bytes before the terminating zero.
constexpr std::size_t kMaxNarrowPathBytes = 259;

// The session opens the combined file without sharing right after the export:
// this gives whatever may still hold it (the library's own closing, a virus
// scanner) a moment to let go.
constexpr unsigned kPauseAfterCombineMilliseconds = 100;

// The path in the ANSI code page, as the library takes it; std::nullopt when
// the library could not be given this path: a character the code page lacks
// would turn into "?" and name another file, or none; a longer path does not
// fit; a NUL would end it early.
std::optional<std::string> NarrowPath(std::u16string_view path) {
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  platform::NarrowText narrow = platform::WideToAnsi(path);
  if (narrow.usedDefaultChar || narrow.bytes.size() > kMaxNarrowPathBytes) return std::nullopt;
  return std::move(narrow.bytes);
}

}  // namespace

bool PageCanBeCombined(std::u16string_view path) {
  return NarrowPath(path).has_value() && !platform::WideToCp932(path).usedDefaultChar;
}

ExportResult ExportBinder(const app::Places& places, const ExportRequest& request, std::int32_t binderId) {
  KeptPdfToolLibrary library(places.pdfToolLibrary);
  return ExportBinder(places, library, request, binderId);
}

ExportResult ExportBinder(const app::Places& places, KeptPdfToolLibrary& keptLibrary, const ExportRequest& request,
                          std::int32_t binderId) {
  const std::optional<BinderPages> binder = ResolveBinderPages(places, request.catalogFileName, binderId);
  if (!binder) return {};
  return CombineBinderPages(places, keptLibrary, *binder, places.pdfFolder + request.catalogFileName);
}

// The places are taken for the same footing as ExportBinder's; the combine
// itself needs nothing of them but the library, which keptLibrary holds.
ExportResult CombineBinderPages(const app::Places& /*places*/, KeptPdfToolLibrary& keptLibrary,
                                const BinderPages& binder, const std::u16string& workFolder) {
  const PdfToolLibrary* library = keptLibrary.Get();
  if (library == nullptr) return {};

  std::u16string listText;
  for (const PageSource& page : binder.pages) {
    // A page that cannot be named to the library, or written into the list
    // in code page 932, is dropped before it is tested, like a page that the
    // library refuses. Listed anyway, it would cut the list short.
    if (!PageCanBeCombined(page.path)) continue;
    const std::optional<std::string> narrow = NarrowPath(page.path);
    // The library answers a file it cannot open as one it refuses, and a
    // refused page is left out. So the page is opened and read here first:
    // one that is there but cannot be had just now fails the export. One
    // that has gone since it was found is as missing as one never there.
    switch (platform::ProbeFile(page.path)) {
      case platform::FileAccess::Readable:
        break;
      case platform::FileAccess::Absent:
        continue;
      case platform::FileAccess::Unreadable:
        return {};
    }
    const std::int32_t handle = library->LoadPDF(narrow->c_str());
    if (page.kind == PageKind::NumberedPage) {
      if (handle == pdftool::kCannotRead || handle == pdftool::kNotUsable) continue;
      library->FreePDF(handle);
    } else {
      // A postcard file is listed whenever it exists; the library gets back
      // whatever it returned, refusals included.
      library->FreePDF(handle);
    }
    listText += page.path;
    listText += u"\r\n";
  }

  const std::u16string listPath = workFolder + platform::kPathSeparator + u"pdflist.txt";
  const std::u16string outputPath = workFolder + platform::kPathSeparator + u"temp.pdf";
  // The combine could not be told where its files are: nothing is written,
  // as when the working folder cannot be made.
  const std::optional<std::string> narrowList = NarrowPath(listPath);
  const std::optional<std::string> narrowOutput = NarrowPath(outputPath);
  if (!narrowList || !narrowOutput) return {};
  if (!app::EnsureFolder(workFolder)) return {};
  ExportResult result;
  result.workFolder = workFolder;
  // Every listed path was checked above to convert whole.
  if (!platform::WriteFileBytes(listPath, platform::WideToCp932(listText).bytes)) return result;

  if (library->CombinePDFEx(narrowList->c_str(), narrowOutput->c_str()) == pdftool::kCombined) {
    result.path = outputPath;
    platform::PauseMilliseconds(kPauseAfterCombineMilliseconds);
  }
  // The history row is the export's last act.
  result.binderEntry = binder.title;
  return result;
}

}  // namespace velmor::exporting
