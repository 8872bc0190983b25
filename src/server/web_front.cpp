#include "server/web_front.h"

#include <utility>

#include "app/connection_history.h"
#include "export/working_files.h"
#include "platform/file_system.h"
#include "platform/folder_contents.h"
#include "platform/read_only_file.h"
#include "platform/text.h"

namespace velmor::server {
namespace {

// The front's working folders are named "<binder key>-<number>": a folder
// per combine, so that a new combine of a binder never writes into the file
// that a download of the old one still reads.
bool IsWorkFolderName(std::u16string_view name) {
  if (name.size() <= web::kKeyLength + 1 || name[web::kKeyLength] != u'-') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == web::kKeyLength) continue;
    const char16_t c = name[i];
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    if (!(i < web::kKeyLength ? hex : (c >= u'0' && c <= u'9'))) return false;
  }
  return true;
}

// Removes a working folder's own files and then the folder; nothing else,
// never through a link (see folder_contents.h).
void RemoveWorkFolder(const std::u16string& folder) {
  if (const auto entries = platform::ListFolder(folder)) {
    for (const platform::FolderEntry& entry : *entries) {
      if (entry.kind == platform::EntryKind::File && exporting::WorkingFiles::IsWorkingFileName(entry.name)) {
        platform::RemoveFileIn(folder, entry.name);
      }
    }
  }
  platform::RemoveEmptyFolder(folder);
}

// What an earlier run of the program left: its downloads are not kept
// across runs, so their folders go before the first combine of this one.
void RemoveEarlierWorkFolders(const std::u16string& parent) {
  const auto entries = platform::ListFolder(parent);
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.kind == platform::EntryKind::Folder && IsWorkFolderName(entry.name)) {
      RemoveWorkFolder(parent + entry.name + platform::kPathSeparator);
    }
  }
}

}  // namespace

KeptDownload::KeptDownload(std::string key, std::string entityTag, std::unique_ptr<platform::ReadOnlyFile> file,
                           std::int64_t size, std::u16string folder)
    : key_(std::move(key)),
      entityTag_(std::move(entityTag)),
      file_(std::move(file)),
      size_(size),
      folder_(std::move(folder)) {}

KeptDownload::~KeptDownload() {
  // Closed first: Windows removes an open file only once it is closed.
  file_.reset();
  if (!folder_.empty()) RemoveWorkFolder(folder_);
}

WebFront::WebFront(const ServerServices& services, Hooks hooks) : services_(services), hooks_(std::move(hooks)) {}

WebFront::~WebFront() {
  // The index thread's job may still post its result: the weak reference in
  // it finds the front gone.
  self_.reset();
  indexWorker_.reset();
  // Downloads are not kept across runs: their files go now, and with them
  // the front's folder, so that nothing of it outlives the program.
  kept_.clear();
  if (!services_.webWorkFolder.empty()) platform::RemoveEmptyFolder(services_.webWorkFolder);
}

void WebFront::SetLinkFolders(std::vector<std::u16string> linkFolders) {
  if (linkFolders == linkFolders_) return;
  linkFolders_ = std::move(linkFolders);
  indexedAt_.reset();
  if (indexing_) staleWhileIndexing_ = true;
}

std::shared_ptr<const web::LibraryIndex> WebFront::Index(SteadyTime now) {
  if (!indexing_ && (!indexedAt_ || now - *indexedAt_ >= kLibraryIndexRefreshAfter)) StartIndexing();
  return index_;
}

void WebFront::WhenIndexed(std::function<void()> fn) {
  if (!indexing_ && index_) return fn();
  waitingForIndex_.push_back(std::move(fn));
  if (!indexing_) StartIndexing();
}

void WebFront::StartIndexing() {
  if (!services_.indexLibrary) {
    // Nothing to read the library with: every waiting request hears so.
    std::vector<std::function<void()>> waiting = std::move(waitingForIndex_);
    for (auto& fn : waiting) fn();
    return;
  }
  indexing_ = true;
  staleWhileIndexing_ = false;
  if (!indexWorker_) indexWorker_ = std::make_unique<ExportWorker>(hooks_.postToLoop);
  indexWorker_->Submit([read = services_.indexLibrary, folders = linkFolders_,
                        self = std::weak_ptr<WebFront*>(self_)]() -> std::function<void()> {
    auto failedFile = std::make_shared<std::u16string>();
    std::shared_ptr<const web::LibraryIndex> built;
    try {
      if (std::optional<web::LibraryIndex> index = read(folders, failedFile.get())) {
        built = std::make_shared<const web::LibraryIndex>(std::move(*index));
      }
    } catch (...) {
      built.reset();  // a fault leaves the kept catalog as it was
    }
    return [self, built, failedFile] {
      const std::shared_ptr<WebFront*> front = self.lock();
      if (!front) return;
      WebFront& me = **front;
      me.indexing_ = false;
      if (built) {
        me.index_ = built;
        me.pages_.clear();  // rendered from the catalog before
        me.pageBytes_ = 0;
        me.lastIndexFailure_.clear();
      } else if (!failedFile->empty() && *failedFile != me.lastIndexFailure_) {
        me.lastIndexFailure_ = *failedFile;
        me.hooks_.reportError(u"", app::kErrorLibraryFileUnreadable + *failedFile);
      }
      // A failed read is tried again by the next request after the pause,
      // as a good one is: a library being written is read a moment later.
      me.indexedAt_ = me.staleWhileIndexing_ ? std::nullopt : std::optional<SteadyTime>(me.hooks_.now());
      std::vector<std::function<void()>> waiting = std::move(me.waitingForIndex_);
      for (auto& fn : waiting) fn();
    };
  });
}

std::shared_ptr<const std::string> WebFront::KeptPage(const web::LibraryIndex& index, const std::string& key) {
  // Only the current catalog's pages are kept (the catalog itself is kept
  // with them, so no other can take its place unnoticed).
  if (&index != index_.get()) return nullptr;
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    if (it->first != key) continue;
    pages_.splice(pages_.begin(), pages_, it);
    return pages_.front().second;
  }
  return nullptr;
}

void WebFront::KeepPage(const web::LibraryIndex& index, std::string key, std::shared_ptr<const std::string> page) {
  if (&index != index_.get()) return;
  // A page larger than a quarter of the room would push out all the others.
  if (page->size() > kKeptPageBytes / 4) return;
  pageBytes_ += page->size();
  pages_.emplace_front(std::move(key), std::move(page));
  while (pageBytes_ > kKeptPageBytes) {
    pageBytes_ -= pages_.back().second->size();
    pages_.pop_back();
  }
}

void WebFront::FetchDownload(const web::IndexedBinder& binder, DownloadReady done) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if ((*it)->Key() != binder.key) continue;
    if ((*it)->EntityTag() == binder.entityTag) {
      const std::shared_ptr<KeptDownload> found = *it;
      kept_.splice(kept_.begin(), kept_, it);  // the most recent now
      return done(found, false);
    }
    kept_.erase(it);  // the binder has changed: its old file goes
    break;
  }
  if (!services_.combineForWeb || services_.webWorkFolder.empty()) return done(nullptr, false);

  const auto under = combining_.find(binder.key);
  if (under != combining_.end() && under->second.entityTag == binder.entityTag) {
    under->second.waiting.push_back(std::move(done));
    return;
  }
  // A combine of an older state of the binder is under way: its result is
  // no longer the binder, so whoever waits for it waits for this one.
  Combining& combining = combining_[binder.key];
  combining.entityTag = binder.entityTag;
  combining.waiting.push_back(std::move(done));

  const std::u16string workFolder = services_.webWorkFolder + platform::FromUtf8(binder.key) + u"-" +
                                    platform::ToU16(static_cast<long long>(nextCombine_++)) + platform::kPathSeparator;
  const bool clearEarlier = !clearedEarlierRuns_;
  clearedEarlierRuns_ = true;
  const bool submitted = hooks_.submitExport([combine = services_.combineForWeb, parent = services_.webWorkFolder,
                                              binder, workFolder, clearEarlier,
                                              self = std::weak_ptr<WebFront*>(self_)]() -> std::function<void()> {
    if (clearEarlier) RemoveEarlierWorkFolders(parent);
    auto download = std::make_shared<std::shared_ptr<KeptDownload>>();
    try {
      exporting::ExportResult result = combine(binder, workFolder);
      // Opened here, on the worker, as a client's transfer file is.
      std::unique_ptr<platform::ReadOnlyFile> file =
          result.path.empty() ? nullptr : platform::ReadOnlyFile::Open(result.path);
      const std::optional<std::int64_t> size = file ? file->Size() : std::nullopt;
      if (size) {
        *download = std::make_shared<KeptDownload>(binder.key, binder.entityTag, std::move(file), *size, workFolder);
      } else {
        RemoveWorkFolder(workFolder);
      }
    } catch (...) {
      download->reset();
      RemoveWorkFolder(workFolder);
    }
    return [self, download, key = binder.key, tag = binder.entityTag] {
      const std::shared_ptr<WebFront*> front = self.lock();
      if (!front) return;  // the download, if any, goes with this function
      WebFront& me = **front;
      const auto it = me.combining_.find(key);
      std::vector<DownloadReady> waiting;
      if (it != me.combining_.end() && it->second.entityTag == tag) {
        waiting = std::move(it->second.waiting);
        me.combining_.erase(it);
      }
      if (*download) me.Kept(*download);
      for (DownloadReady& fn : waiting) fn(*download, false);
    };
  });
  if (!submitted) {
    std::vector<DownloadReady> waiting = std::move(combining_[binder.key].waiting);
    combining_.erase(binder.key);
    for (DownloadReady& fn : waiting) fn(nullptr, true);
  }
}

void WebFront::Kept(const std::shared_ptr<KeptDownload>& download) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if ((*it)->Key() == download->Key()) {
      kept_.erase(it);
      break;
    }
  }
  kept_.push_front(download);
  while (kept_.size() > kKeptDownloads) kept_.pop_back();
}

}  // namespace velmor::server
