// Binder export: the binder's page files combined into one PDF by the PDF tool
// library, in the working folder "PDF\<catalog file name>" beside the program.
#pragma once

#include <cstdint>
#include <string>

namespace velmor {
class ConnectionHistory;
}

namespace velmor::exporting {

struct ExportRequest {
  std::u16string catalogFileName;        // the catalog that names the binder
  std::u16string peer;                   // the client's address, for the history
  ConnectionHistory* history = nullptr;  // the main window's history; may be absent
};

// The full path of the combined PDF, or an empty text when the export failed.
std::u16string ExportBinder(const ExportRequest& request, std::int32_t binderId);

}  // namespace velmor::exporting
