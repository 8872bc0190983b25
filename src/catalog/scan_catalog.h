// The catalog scan: answers a catalog request by walking the library, sending
// each root, archive, cabinet and binder to the client as it is found, and
// keeping the record tree in a catalog file under "DATA" beside the program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::catalog {

// The session as the scan sees it: its reply queue and its client.
class CatalogSession {
 public:
  virtual ~CatalogSession() = default;
  // Sends the frame of code and payload at once and appends it to the queue.
  virtual void SendAndQueueReply(int code, const std::u16string& payload) = 0;
  // Appends the frame of code, without payload, to the queue only.
  virtual void QueueReply(int code) = 0;
  virtual void ClearReplyQueue() = 0;
  // The main window's link folders, in their state now.
  virtual const std::vector<std::u16string>& LinkFolders() const = 0;
  // Adds a history row with the client's address and the text.
  virtual void AddHistoryEntry(const std::u16string& text) = 0;
};

// Reply codes of the catalog, in the order a client meets them.
inline constexpr int kReplyCatalogStart = 1;     // queued only, always the first entry
inline constexpr int kReplyRoot = 101;           // payload: the root's announced name
inline constexpr int kReplyArchive = 201;        // payload: the archive name
inline constexpr int kReplyCabinet = 301;        // payload: type ("%03d"), cabinet name
inline constexpr int kReplyBinderName = 401;     // payload: the binder name as listed
inline constexpr int kReplyBinderDetails = 402;  // payload: see ScanCatalog
inline constexpr int kReplyBinderMissing = 407;  // queued only: no settings file
inline constexpr int kReplyCatalogEnd = 2;       // queued only, also after an early stop

enum class ScanOutcome {
  Finished,               // every reply made; a catalog file written or rightly not written
  CatalogFileWriteFailed  // the catalog file could not be created or written
};

// The scan of one catalog request, taken one step at a time so that the
// thread that runs it can serve others in between. A step announces at most
// one root, archive, cabinet or binder (a binder's name and its details) or
// writes the catalog file; the replies, the record tree and the file are
// those of ScanCatalog, which is this scan run to its end.
class CatalogScan {
 public:
  CatalogScan(CatalogSession& session, std::u16string catalogFileName, std::u16string programFolder);
  ~CatalogScan();
  CatalogScan(const CatalogScan&) = delete;
  CatalogScan& operator=(const CatalogScan&) = delete;

  // Does the next step; the outcome once the scan has ended (later calls
  // return it again and do nothing).
  std::optional<ScanOutcome> Step();

 private:
  struct Walk;
  CatalogSession& session_;
  const std::u16string catalogFileName_;
  const std::u16string programFolder_;
  std::unique_ptr<Walk> walk_;
  std::optional<ScanOutcome> outcome_;
};

// Walks the library that LocateLibrary finds and writes the catalog to
// ProgramFolder() + "DATA" + separator + catalogFileName. On
// CatalogFileWriteFailed the replies made so far stand, but the request is to
// be abandoned: the caller sends nothing more for it and reports the failure
// on the desktop.
ScanOutcome ScanCatalog(CatalogSession& session, const std::u16string& catalogFileName);

// The same with the catalog written under programFolder instead of the
// program's own folder.
ScanOutcome ScanCatalog(CatalogSession& session, const std::u16string& catalogFileName,
                        const std::u16string& programFolder);

// Cuts an index list at every ",": no trimming, no quoting. Empty items are
// kept, except that a trailing "," adds none and an empty text gives none.
std::vector<std::u16string> SplitList(std::u16string_view text);

}  // namespace velmor::catalog
