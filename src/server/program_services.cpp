#include <memory>

#include "app/program_folder.h"
#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "export/pdf_tool_library.h"
#include "export/resolve_binder_pages.h"
#include "export/working_files.h"
#include "platform/file_system.h"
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

  services.indexLibrary = [shared](const std::vector<std::u16string>& linkFolders, std::u16string* failedFile) {
    return web::BuildLibraryIndex(*shared, linkFolders, failedFile);
  };
  // The pages are found again from the binder's folder when its combine
  // begins: the kept catalog may be a few seconds old.
  services.combineForWeb = [shared, library](const web::IndexedBinder& binder, const std::u16string& workFolder) {
    const std::optional<exporting::BinderPages> pages =
        exporting::ResolveBinderPagesAt(binder.folder, binder.fileName, binder.title);
    if (!pages) return exporting::ExportResult();
    return exporting::CombineBinderPages(*shared, *library, *pages, workFolder);
  };
  // A folder inside PDF\ whose own folders are the front's: the export
  // working folders of clients are PDF\'s direct folders, and whatever name
  // a client sends reaches no deeper.
  services.webWorkFolder = shared->pdfFolder + u"web" + platform::kPathSeparator;
  return services;
}

}  // namespace velmor::server
