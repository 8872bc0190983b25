// An export as the worker hands it back to its session. The combined file is
// opened by the worker itself, before it takes the next export: two exports
// of one catalog name share the same working file, and a session that was
// handed only its name could open the next client's binder in its place.
// What travels to the loop is the open file, so nothing written later can
// change what the session sends.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "export/export_binder.h"
#include "export/working_files.h"
#include "platform/read_only_file.h"

namespace velmor::server {

// An open file that may hold something until it closes (the hold on its
// working folder, so that no clean-up removes the folder's files meanwhile).
// Closing the file, by reset() or by replacing it, lets the hold go with it.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(std::unique_ptr<platform::ReadOnlyFile> file, std::shared_ptr<void> hold)
      : file_(std::move(file)), hold_(std::move(hold)) {}
  HeldFile(HeldFile&&) noexcept = default;
  HeldFile& operator=(HeldFile&& other) noexcept {
    if (this != &other) {
      reset();
      file_ = std::move(other.file_);
      hold_ = std::move(other.hold_);
    }
    return *this;
  }
  ~HeldFile() { reset(); }

  // The file closes first, then the hold goes.
  void reset() {
    file_.reset();
    hold_.reset();
  }
  platform::ReadOnlyFile* get() const { return file_.get(); }
  platform::ReadOnlyFile* operator->() const { return file_.get(); }
  explicit operator bool() const { return file_ != nullptr; }
  friend bool operator==(const HeldFile& held, std::nullptr_t) { return held.file_ == nullptr; }

 private:
  std::unique_ptr<platform::ReadOnlyFile> file_;
  std::shared_ptr<void> hold_;
};

struct FinishedExport {
  FinishedExport() = default;
  // A result whose file is not opened (a refused export, or one whose
  // client has gone).
  explicit FinishedExport(exporting::ExportResult exportResult) : result(std::move(exportResult)) {}

  exporting::ExportResult result;
  // The combined file at result.path, opened when the export ended; none
  // when the export failed, when nobody waits for it any more, or when the
  // file could not be opened (the session then refuses the transfer).
  HeldFile file;
};

// Opens the combined file of a finished export, holding its working folder
// in workingFiles (if any) for as long as the file stays open. Called on the
// export worker, right after the export and before the next one begins.
FinishedExport OpenFinishedExport(exporting::ExportResult result,
                                  const std::shared_ptr<exporting::WorkingFiles>& workingFiles);

}  // namespace velmor::server
