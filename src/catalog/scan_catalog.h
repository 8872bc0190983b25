// The catalog scan: answers a catalog request by walking the library, sending
// each root, archive, cabinet and binder to the client as it is found, and
// keeping the record tree in a catalog file under "DATA" beside the program.
#pragma once

#include <string>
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

enum class ScanOutcome {
  Finished,               // every reply made; a catalog file written or rightly not written
  CatalogFileWriteFailed  // the catalog file could not be created or written
};

ScanOutcome ScanCatalog(CatalogSession& session, const std::u16string& catalogFileName);

}  // namespace velmor::catalog
