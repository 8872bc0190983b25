#include <memory>

#include "app/program_folder.h"
#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "export/export_places.h"
#include "export/pdf_tool_library.h"
#include "server/server_services.h"

namespace velmor::server {

ServerServices ProgramServices() {
  ServerServices services;
  services.scanCatalog = [](catalog::CatalogSession& session, const std::u16string& name) -> CatalogScanStep {
    auto scan = std::make_shared<catalog::CatalogScan>(session, name, ProgramFolder());
    return [scan] { return scan->Step(); };
  };
  // One library for the life of the program: see KeptPdfToolLibrary.
  exporting::ExportPlaces places = exporting::ProgramExportPlaces();
  auto library = std::make_shared<exporting::KeptPdfToolLibrary>(places.pdfToolLibrary);
  services.exportBinder = [places = std::move(places), library](const exporting::ExportRequest& request,
                                                                std::int32_t binderId) {
    return exporting::ExportBinder(places, *library, request, binderId);
  };
  return services;
}

}  // namespace velmor::server
