#include <memory>

#include "app/program_folder.h"
#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "server/server_services.h"

namespace velmor::server {

ServerServices ProgramServices() {
  ServerServices services;
  services.scanCatalog = [](catalog::CatalogSession& session, const std::u16string& name) -> CatalogScanStep {
    auto scan = std::make_shared<catalog::CatalogScan>(session, name, ProgramFolder());
    return [scan] { return scan->Step(); };
  };
  services.exportBinder = [](const exporting::ExportRequest& request, std::int32_t binderId) {
    return exporting::ExportBinder(request, binderId);
  };
  return services;
}

}  // namespace velmor::server
