// The work that commands hand off: the catalog scan and the binder export.
// The programs use the real ones; tests may put others in their place.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/program_folder.h"
#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "export/working_files.h"
#include "web/library_index.h"

namespace velmor::server {

// One step of a running catalog scan; the outcome once the scan has ended.
using CatalogScanStep = std::function<std::optional<catalog::ScanOutcome>()>;

// Begins the scan of a catalog request. The real scan goes in short steps, so
// that the loop thread serves others between them; a stand-in that does its
// whole work at once is taken as a scan of one step.
class CatalogScanService {
 public:
  using Begin = std::function<CatalogScanStep(catalog::CatalogSession&, const std::u16string&)>;
  using Whole = std::function<catalog::ScanOutcome(catalog::CatalogSession&, const std::u16string&)>;

  CatalogScanService() = default;
  // Both implicit: a scan function, the real one or a stand-in, is assigned
  // to ServerServices::scanCatalog as it is.
  template <class F>
  requires std::is_invocable_r_v<CatalogScanStep, F&, catalog::CatalogSession&, const std::u16string&>
  CatalogScanService(F begin) : begin_(std::move(begin)) {}
  template <class F>
  requires(!std::is_invocable_r_v<CatalogScanStep, F&, catalog::CatalogSession&, const std::u16string&> &&
           std::is_invocable_r_v<catalog::ScanOutcome, F&, catalog::CatalogSession&, const std::u16string&>)
      CatalogScanService(F whole)
      : begin_([whole = Whole(std::move(whole))](catalog::CatalogSession& session, const std::u16string& name) {
          return CatalogScanStep(
              [whole, &session, name]() -> std::optional<catalog::ScanOutcome> { return whole(session, name); });
        }) {}

  explicit operator bool() const { return static_cast<bool>(begin_); }
  CatalogScanStep operator()(catalog::CatalogSession& session, const std::u16string& name) const {
    return begin_(session, name);
  }

 private:
  Begin begin_;
};

struct ServerServices {
  CatalogScanService scanCatalog;
  // Runs on the export worker thread, never on the loop thread.
  std::function<exporting::ExportResult(const exporting::ExportRequest&, std::int32_t)> exportBinder;
  // The exports' working folders, kept to the most recent ones; none: they
  // are left as the export leaves them (stand-ins in tests).
  std::shared_ptr<exporting::WorkingFiles> workingFiles;

  // The browser front. Its catalog of the library, read on the front's own
  // thread: std::nullopt, with the file named, when a library file cannot
  // be read.
  std::function<std::optional<web::LibraryIndex>(const std::vector<std::u16string>& linkFolders,
                                                 std::u16string* failedFile)>
      indexLibrary;
  // Combines a binder for a download into workFolder (made by the call), on
  // the export worker thread.
  std::function<exporting::ExportResult(const web::IndexedBinder& binder, const std::u16string& workFolder)>
      combineForWeb;
  // The folder of the front's working folders (ends in the separator): a
  // folder of its own, so that no catalog name a client sends can reach its
  // files. Empty: downloads are not offered.
  std::u16string webWorkFolder;
};

// The services that the programs run with: the catalog scan in steps and the
// export, both in the places that the program built at start-up.
ServerServices ProgramServices(app::Places places);

}  // namespace velmor::server
