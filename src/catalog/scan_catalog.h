// The catalog scan: answers a catalog request by walking the library,
// reporting each root, archive, cabinet and binder to the session as it is
// found, and keeping the record tree in a catalog file under "DATA" beside the
// program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_folder.h"
#include "catalog/catalog_records.h"
#include "catalog/library_location.h"
#include "protocol/velmor_protocol.h"

namespace velmor::catalog {

// The session as the scan sees it. The scan reports its replies as codes
// (protocol::ReplyCode) and payloads, in the order a client is to meet them;
// the session frames them and decides what goes out at once and what waits
// in its queue.
class CatalogSession {
 public:
  virtual ~CatalogSession() = default;
  // One reply of the catalog; the payload is empty for the codes that carry none.
  virtual void Reply(int code, const std::u16string& payload) = 0;
  // The main window's link folders, in their state now.
  virtual const std::vector<std::u16string>& LinkFolders() const = 0;
  // The scan stopped at a library file that is there but cannot be read
  // (ScanOutcome::LibraryFileUnreadable), before it returns that outcome.
  virtual void OnUnreadableLibraryFile(const std::u16string& path) { static_cast<void>(path); }
};

enum class ScanOutcome {
  Finished,                // every reply made; a catalog file written or rightly not written
  CatalogFileWriteFailed,  // the catalog file could not be created or written
  // A library file (the library application's settings file, an index file
  // or a binder's settings file) is there but could not be opened or read:
  // read as missing, it would give a wrong catalog. No catalog file is
  // written and no more replies are made; CatalogScan::FailedFile names it.
  LibraryFileUnreadable
};

// The scan of one catalog request, taken one step at a time so that the
// thread that runs it can serve others in between. A step announces at most
// one root, archive, cabinet or binder (a binder's name and its details) or
// writes the catalog file; the replies, the record tree and the file are
// those of ScanCatalog, which is this scan run to its end.
class CatalogScan {
 public:
  // The catalog file goes into places.dataFolder.
  CatalogScan(CatalogSession& session, std::u16string catalogFileName, const app::Places& places);
  ~CatalogScan();
  CatalogScan(const CatalogScan&) = delete;
  CatalogScan& operator=(const CatalogScan&) = delete;

  // Does the next step; the outcome once the scan has ended (later calls
  // return it again and do nothing).
  std::optional<ScanOutcome> Step();

  // The library file that could not be read, once the outcome is
  // LibraryFileUnreadable; empty otherwise.
  const std::u16string& FailedFile() const { return failedFile_; }

  // The record tree as the walk built it: what the catalog file holds, or
  // would hold. Complete once Step() has returned an outcome; empty when the
  // walk never started (no library, no settings file).
  const CJxLibDataManager& Records() const;

  // The library as the first step found it: its edition and the folders of
  // its roots, the i-th link-folder record being that of roots[i]. Status
  // NotInstalled before the first step.
  const LibraryLocation& Location() const { return location_; }

 private:
  struct Walk;
  CatalogSession& session_;
  const std::u16string catalogFileName_;
  const std::u16string dataFolder_;
  LibraryLocation location_;
  std::unique_ptr<Walk> walk_;
  std::optional<ScanOutcome> outcome_;
  std::u16string failedFile_;
};

// Walks the library that LocateLibrary finds and writes the catalog to
// places.dataFolder + catalogFileName. On any outcome but Finished the
// replies made so far stand, but the request is to be abandoned: the caller
// sends nothing more for it and reports the failure on the desktop. When
// failedFile is given, it receives CatalogScan::FailedFile.
ScanOutcome ScanCatalog(CatalogSession& session, const std::u16string& catalogFileName, const app::Places& places,
                        std::u16string* failedFile = nullptr);

// Cuts an index list at every ",": no trimming, no quoting. Empty items are
// kept, except that a trailing "," adds none and an empty text gives none.
std::vector<std::u16string> SplitList(std::u16string_view text);

}  // namespace velmor::catalog
