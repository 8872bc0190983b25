#include "server/finished_export.h"

#include <utility>

namespace velmor::server {

FinishedExport OpenFinishedExport(exporting::ExportResult result,
                                  const std::shared_ptr<exporting::WorkingFiles>& workingFiles) {
  FinishedExport finished(std::move(result));
  const std::u16string& path = finished.result.path;
  if (path.empty()) return finished;
  // Held before the file is opened, so that no clean-up of the working
  // folders takes it in between; a file that cannot be opened lets go at once.
  std::shared_ptr<void> hold;
  const std::u16string& workFolder = finished.result.workFolder;
  if (workingFiles && !workFolder.empty()) {
    workingFiles->Hold(workFolder);
    // The hold holds no object: its deleter is the release.
    hold = std::shared_ptr<void>(nullptr, [workingFiles, workFolder](void*) { workingFiles->Release(workFolder); });
  }
  std::unique_ptr<platform::ReadOnlyFile> file = platform::ReadOnlyFile::Open(path);
  if (!file) return finished;
  finished.file = HeldFile(std::move(file), std::move(hold));
  return finished;
}

}  // namespace velmor::server
