// Binder export: the binder's page files combined into one PDF by the PDF tool
// library, in the working folder "PDF\<catalog file name>" beside the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::exporting {

struct ExportRequest {
  std::u16string catalogFileName;  // the catalog that names the binder
};

// What an export gives back. It runs away from the thread that owns the
// history, so the binder-sent row is handed back for that thread to add.
struct ExportResult {
  ExportResult() = default;
  // A result that is only a path (stand-ins for the export in tests).
  ExportResult(std::u16string combinedPath) : path(std::move(combinedPath)) {}  // NOLINT(google-explicit-constructor)

  std::u16string path;  // the full path of the combined PDF; empty when the export failed
  // The binder's title for the history row "バインダ送信：" + title, due
  // whenever the combine was tried, whatever it gave.
  std::optional<std::u16string> binderEntry;
};

ExportResult ExportBinder(const ExportRequest& request, std::int32_t binderId);

}  // namespace velmor::exporting
