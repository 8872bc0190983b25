// The export working folders under PDF\: each holds the list file
// "pdflist.txt", the combined "temp.pdf" and what a combine or a list write
// stopped half-way may leave beside them. Anyone who reaches the port can
// have an export run into a folder of a name of their choosing, so only the
// most recent exports keep their files, and an export whose client has gone
// keeps none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmor::exporting {

// Called from the export worker thread only, except Hold and Release, which
// are thread-safe: a transfer's file lets go of its hold wherever it closes.
class WorkingFiles {
 public:
  // The exports that keep their working files. An export's file is held
  // from the moment the worker opens it for its transfer, so this bounds
  // only what is left on disk: PDF\ stays within 16 combined binders (plus
  // those that transfers hold), and a client asking again soon after finds
  // its catalog's files still there.
  static constexpr std::size_t kKeptExports = 16;

  // pdfFolder: app::Places::pdfFolder, the parent of every working folder.
  explicit WorkingFiles(std::u16string pdfFolder, std::size_t keep = kKeptExports);
  WorkingFiles(const WorkingFiles&) = delete;
  WorkingFiles& operator=(const WorkingFiles&) = delete;

  // An export into workFolder has ended (whatever its result): it becomes the
  // most recent; the working files of all but the `keep` most recent folders
  // are removed (only those files; the folder itself when it is then empty;
  // never anything else, never recursively), except folders held by a
  // transfer. Folders from earlier runs of the program count by their files'
  // times. A workFolder that is not a folder of a plain name directly in
  // pdfFolder is ignored.
  void Exported(std::uint64_t exportSerial, const std::u16string& workFolder);

  // The export's client has gone without taking the file: its working files
  // go at once, unless a later export has used the same folder since or a
  // transfer holds it. Called after Exported of the same export.
  void Abandoned(std::uint64_t exportSerial, const std::u16string& workFolder);

  // A transfer holds the file of this folder; counted, one Release each.
  void Hold(const std::u16string& workFolder);
  void Release(const std::u16string& workFolder);

  // Whether the name is one of the working files (the names that Exported
  // and Abandoned may remove).
  static bool IsWorkingFileName(std::u16string_view name);

 private:
  struct Recent {
    std::u16string name;       // the folder's name in pdfFolder
    std::uint64_t serial = 0;  // of the export that used it last; 0 for an earlier run's
  };

  // The working folder's name in pdfFolder; empty when workFolder is none.
  std::u16string NameOf(const std::u16string& workFolder) const;
  // Adds the folders that earlier runs left with working files, newest first.
  void LearnEarlierRuns();
  // Removes the folder's working files unless a transfer holds it; false
  // when it is held.
  bool RemoveUnlessHeld(const std::u16string& name);
  bool HeldLocked(const std::u16string& name) const;

  const std::u16string pdfFolder_;  // ends in the separator
  const std::size_t keep_;

  // The worker's own state.
  std::mutex workerMutex_;
  bool learned_ = false;
  std::vector<Recent> recent_;  // most recent first; every folder whose working files may be there

  std::mutex holdMutex_;  // also held while one folder's files are removed
  std::vector<std::pair<std::u16string, int>> holds_;
};

}  // namespace velmor::exporting
