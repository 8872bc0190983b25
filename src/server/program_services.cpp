#include <memory>

#include "app/program_folder.h"
#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "export/pdf_tool_library.h"
#include "export/working_files.h"
#include "server/server_services.h"

namespace velmor::server {

ServerServices ProgramServices(app::Places places) {
  ServerServices services;
  auto shared = std::make_shared<const app::Places>(std::move(places));
  services.scanCatalog = [shared](catalog::CatalogSession& session, const std::u16string& name) -> CatalogScanStep {
    auto scan = std::make_shared<catalog::CatalogScan>(session, name, *shared);
    return [scan, &session] {
      const std::optional<catalog::ScanOutcome> outcome = scan->Step();
      if (outcome == catalog::ScanOutcome::LibraryFileUnreadable) session.OnUnreadableLibraryFile(scan->FailedFile());
      return outcome;
    };
  };
  // One library for the life of the program: see KeptPdfToolLibrary.
  auto library = std::make_shared<exporting::KeptPdfToolLibrary>(shared->pdfToolLibrary);
  // The worker thread reads the places only: they never change after start-up.
  services.exportBinder = [shared, library](const exporting::ExportRequest& request, std::int32_t binderId) {
    return exporting::ExportBinder(*shared, *library, request, binderId);
  };
  services.workingFiles = std::make_shared<exporting::WorkingFiles>(shared->pdfFolder);
  return services;
}

}  // namespace velmor::server
