// The browser front's state shared by every HTTP connection: its kept
// catalog of the library, the wrong passwords per address, and the combined
// binders it keeps for downloads. The catalog is built on a thread of its
// own and the combines run on the export worker, so nothing long runs on the
// loop thread; everything else here runs on the loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/export_worker.h"
#include "server/server_services.h"
#include "server/steady_time.h"
#include "web/basic_login.h"
#include "web/library_index.h"

namespace velmor::platform {
class ReadOnlyFile;
}

namespace velmor::server {

// How old the kept catalog may be when a request comes before it is read
// again: the library application may have changed its index files. The
// request is answered from the catalog as it is; the next one sees the new.
inline constexpr std::chrono::seconds kLibraryIndexRefreshAfter{5};
// Combined binders kept for further downloads, ranges and HEAD requests; a
// transfer holds its file beyond that until it ends.
inline constexpr std::size_t kKeptDownloads = 8;
// Rendered pages kept for the next browser that asks for the same: a few
// megabytes at most, whatever the library's size.
inline constexpr std::size_t kKeptPageBytes = 8u << 20;

// A combined binder, open, as downloads read it. The file and its working
// folder go when the last download holding it ends after it was let go.
class KeptDownload {
 public:
  KeptDownload(std::string key, std::string entityTag, std::unique_ptr<platform::ReadOnlyFile> file, std::int64_t size,
               std::u16string folder);
  ~KeptDownload();
  KeptDownload(const KeptDownload&) = delete;
  KeptDownload& operator=(const KeptDownload&) = delete;

  const std::string& Key() const { return key_; }
  const std::string& EntityTag() const { return entityTag_; }
  std::int64_t Size() const { return size_; }
  platform::ReadOnlyFile& File() const { return *file_; }

 private:
  std::string key_;
  std::string entityTag_;
  std::unique_ptr<platform::ReadOnlyFile> file_;
  std::int64_t size_ = 0;
  std::u16string folder_;  // the working folder, removed with its files
};

class WebFront {
 public:
  // What the front needs of the server around it.
  struct Hooks {
    // Runs fn on the loop thread; safe from any thread.
    std::function<void(std::function<void()>)> postToLoop;
    // Hands a job to the export worker, as a client's export goes; false
    // when too many exports wait already.
    std::function<bool(std::function<std::function<void()>()>)> submitExport;
    std::function<void(const std::u16string& peer, const std::u16string& text)> reportError;
    // The loop's clock, by which the catalog's age is told.
    std::function<SteadyTime()> now;
  };

  WebFront(const ServerServices& services, Hooks hooks);
  // Waits for a catalog being read; combines are the export worker's.
  ~WebFront();
  WebFront(const WebFront&) = delete;
  WebFront& operator=(const WebFront&) = delete;

  // The library's roots changed: the next request reads the catalog again.
  void SetLinkFolders(std::vector<std::u16string> linkFolders);

  // The kept catalog, or nullptr before the first one is read (or when it
  // could not be). A catalog older than kLibraryIndexRefreshAfter is read
  // again in the background.
  std::shared_ptr<const web::LibraryIndex> Index(SteadyTime now);
  // fn runs on the loop thread once a read of the catalog has ended (at
  // once when a catalog is kept and none is being read first).
  void WhenIndexed(std::function<void()> fn);

  web::FailedLogins& FailedLogins() { return failedLogins_; }

  // Pages rendered from the kept catalog, by what the request asked for; a
  // new catalog lets every one of them go.
  std::shared_ptr<const std::string> KeptPage(const web::LibraryIndex& index, const std::string& key);
  void KeepPage(const web::LibraryIndex& index, std::string key, std::shared_ptr<const std::string> page);

  // The combined binder for a download: the kept one when its entity tag is
  // still the binder's, else combined now on the export worker. done runs
  // on the loop thread, maybe before this returns; with nullptr when the
  // combine failed (busy: the export worker had too many waiting).
  using DownloadReady = std::function<void(std::shared_ptr<KeptDownload> download, bool busy)>;
  void FetchDownload(const web::IndexedBinder& binder, DownloadReady done);

 private:
  void StartIndexing();
  void Kept(const std::shared_ptr<KeptDownload>& download);

  ServerServices services_;
  Hooks hooks_;
  std::shared_ptr<WebFront*> self_ = std::make_shared<WebFront*>(this);

  std::vector<std::u16string> linkFolders_;
  std::shared_ptr<const web::LibraryIndex> index_;
  std::optional<SteadyTime> indexedAt_;
  bool indexing_ = false;
  bool staleWhileIndexing_ = false;  // the roots changed during the read under way
  std::vector<std::function<void()>> waitingForIndex_;
  std::u16string lastIndexFailure_;  // reported once, not on every refresh

  web::FailedLogins failedLogins_;

  std::list<std::pair<std::string, std::shared_ptr<const std::string>>> pages_;  // most recent first
  std::size_t pageBytes_ = 0;

  std::list<std::shared_ptr<KeptDownload>> kept_;  // most recent first
  struct Combining {
    std::string entityTag;
    std::vector<DownloadReady> waiting;
  };
  std::map<std::string, Combining> combining_;  // by binder key
  std::uint64_t nextCombine_ = 1;
  bool clearedEarlierRuns_ = false;

  // Declared last: its thread ends first, before what its jobs post to.
  std::unique_ptr<ExportWorker> indexWorker_;
};

}  // namespace velmor::server
