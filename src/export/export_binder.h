// Binder export: the binder's page files combined into one PDF by the PDF tool
// library, in the working folder "PDF\<catalog file name>" beside the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/program_folder.h"

namespace velmor::exporting {

struct ExportRequest {
  std::u16string catalogFileName;  // the catalog that names the binder
};

// What an export gives back. It runs away from the thread that owns the
// history, so the binder-sent row is handed back for that thread to add.
struct ExportResult {
  ExportResult() = default;
  // A result that is only a path (stand-ins for the export in tests).
  ExportResult(std::u16string combinedPath) : path(std::move(combinedPath)) {}

  std::u16string path;  // the full path of the combined PDF; empty when the export failed
  // The binder's title for the history row "バインダ送信：" + title, due
  // whenever the combine was tried, whatever it gave.
  std::optional<std::u16string> binderEntry;
  // The working folder (places.pdfFolder + the catalog file name) whenever
  // the export went as far as to use it, successful or not; empty when it
  // ended before. Its files are the WorkingFiles' to keep or remove.
  std::u16string workFolder;
};

class KeptPdfToolLibrary;

// Whether a page file can be handed to the PDF tool library and listed for
// it: its path converts whole to the ANSI code page and to code page 932, and
// fits the library's path size. A page that cannot is left out of a combine.
bool PageCanBeCombined(std::u16string_view path);
struct BinderPages;

// Combines the pages of binder binderId of the request's catalog (under
// places.dataFolder) with the library that library keeps (loaded at its first
// use), in the working folder places.pdfFolder + the catalog file name.
// A page file that is there but cannot be opened or read (no descriptor or
// memory left, an I/O error), like a binder settings file in that state,
// fails the export: a binder sent without it would be a wrong one. A page
// that the library itself refuses is left out, and a missing one is never
// listed.
ExportResult ExportBinder(const app::Places& places, KeptPdfToolLibrary& library, const ExportRequest& request,
                          std::int32_t binderId);
// The same with the library at places.pdfToolLibrary, loaded for this export
// alone and unloaded at its end.
ExportResult ExportBinder(const app::Places& places, const ExportRequest& request, std::int32_t binderId);

// The combine alone, for pages already resolved: the pages tested and
// listed as ExportBinder does, the list and the combined file written in
// workFolder (made when missing), the result as ExportBinder's with
// workFolder as its own. ExportBinder is this with places.pdfFolder + the
// catalog file name.
ExportResult CombineBinderPages(const app::Places& places, KeptPdfToolLibrary& library, const BinderPages& binder,
                                const std::u16string& workFolder);

}  // namespace velmor::exporting
