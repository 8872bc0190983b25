#include "catalog/scan_catalog.h"

#include <cstdint>

#include "app/program_folder.h"
#include "catalog/catalog_file.h"
#include "catalog/catalog_records.h"
#include "catalog/library_location.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace velmor::catalog {
namespace {

using namespace protocol;  // the reply codes

// What the library application's index and settings files hold, with the
// capacities it writes them for. A missing key reads as "None", which then
// serves as a name or, as a number, as 0.
constexpr char16_t kMissing[] = u"None";
constexpr char16_t kIndexFileName[] = u"Folder.ini";
constexpr char16_t kFolderInfo[] = u"FolderInfo";
constexpr char16_t kBinderInfo[] = u"BinderInfo";
constexpr char16_t kNameList[] = u"NameList";
constexpr unsigned kRootNameListCapacity = 2048;
constexpr unsigned kArchiveListCapacity = 200;
constexpr unsigned kCabinetListCapacity = 8192;
constexpr unsigned kBinderValueCapacity = 200;

constexpr char16_t kBinderPrefix[] = u"Ex";

// The i-th item of a parallel list. The library application keeps the type
// and position lists as long as the name lists; when one is shorter, its
// missing items read like a missing key: "None", that is 0.
std::u16string_view ItemOrMissing(const std::vector<std::u16string>& list, std::size_t i) {
  return i < list.size() ? std::u16string_view(list[i]) : std::u16string_view(kMissing);
}

std::u16string Field(int number) { return platform::FormatZeroPadded(number, 3); }

// A listed name becomes a folder (and a binder's file) name one level below
// its parent. A name that is not a plain file name would reach elsewhere
// ("..", "a/b") or into a device on Windows, so it is treated as naming no
// folder: its index or settings file counts as missing.
std::u16string IndexFileIfPlain(const std::u16string& parentFolder, const std::u16string& name) {
  if (!IsPlainFileName(name)) return {};
  return parentFolder + name + platform::kPathSeparator + kIndexFileName;
}

bool Exists(const std::u16string& path) { return !path.empty() && platform::PathExists(path); }

// Where the walk stands: the lists of the root, archive and cabinet being
// scanned and the next item of each. Deeper lists are used up first, which
// gives the depth-first order of the replies.
class Walker {
 public:
  Walker(CatalogSession& session, LibraryEdition edition, std::vector<LibraryRoot> roots)
      : session_(session), edition_(edition), roots_(std::move(roots)) {}

  enum class Result { GoesOn, Complete, StoppedEarly, Unreadable };

  // One root, archive, cabinet or binder.
  Result Next() {
    if (nextBinder_ < binders_.size()) return Went(ScanBinder(nextBinder_++));
    if (nextCabinet_ < cabinets_.size()) return Went(ScanCabinet(nextCabinet_++));
    if (nextArchive_ < archives_.size()) return Went(ScanArchive(nextArchive_++));
    if (nextRoot_ < roots_.size()) return ScanRoot(roots_[nextRoot_++]);
    return Result::Complete;
  }

  const CJxLibDataManager& catalog() const { return catalog_; }
  // The file that ended the walk with Result::Unreadable.
  const std::u16string& unreadableFile() const { return unreadableFile_; }

 private:
  static Result Went(bool read) { return read ? Result::GoesOn : Result::Unreadable; }

  // The reader of a library file that exists; std::nullopt, with the file
  // kept for the report, when it is there but could not be read.
  std::optional<platform::ProfileReader> Open(const std::u16string& path) {
    platform::ProfileReader reader(path);
    if (!reader.Unreadable()) return reader;
    unreadableFile_ = path;
    return std::nullopt;
  }

  Result ScanRoot(const LibraryRoot& root) {
    archives_.clear();
    nextArchive_ = 0;
    cabinets_.clear();
    binders_.clear();
    session_.Reply(kReplyRoot, root.announceName);
    catalog_.linkFolderRecords.emplace_back(root.recordName);
    const std::u16string indexFile = root.folder + kIndexFileName;
    // A root without its index file stops the whole scan.
    if (!platform::PathExists(indexFile)) return Result::StoppedEarly;
    const std::optional<platform::ProfileReader> index = Open(indexFile);
    if (!index) return Result::Unreadable;
    archives_ = SplitList(index->ReadString(kFolderInfo, kNameList, kMissing, kRootNameListCapacity));
    rootFolder_ = root.folder;
    return Result::GoesOn;
  }

  // Each of these is false when the item's file is there but unreadable.
  bool ScanArchive(std::size_t a) {
    cabinets_.clear();
    types_.clear();
    nextCabinet_ = 0;
    binders_.clear();
    const std::u16string& archive = archives_[a];
    archiveIndex_ = static_cast<int>(a);
    session_.Reply(kReplyArchive, archive);
    catalog_.linkFolderRecords.back().syokos.emplace_back(archive);
    const std::u16string indexFile = IndexFileIfPlain(rootFolder_, archive);
    if (!Exists(indexFile)) return true;
    const std::optional<platform::ProfileReader> index = Open(indexFile);
    if (!index) return false;
    cabinets_ = SplitList(index->ReadString(kFolderInfo, kNameList, kMissing, kArchiveListCapacity));
    if (edition_ == LibraryEdition::Personal) {
      types_ = SplitList(index->ReadString(kFolderInfo, u"TypeList", kMissing, kArchiveListCapacity));
    } else {
      // The Ent edition keeps one key per cabinet, and its text is not split.
      for (const std::u16string& cabinet : cabinets_) {
        types_.push_back(index->ReadString(kFolderInfo, u"TypeIdOf" + cabinet, kMissing, kArchiveListCapacity));
      }
    }
    archiveFolder_ = rootFolder_ + archive + platform::kPathSeparator;
    return true;
  }

  bool ScanCabinet(std::size_t c) {
    binders_.clear();
    positions_.clear();
    nextBinder_ = 0;
    const std::u16string& cabinetName = cabinets_[c];
    cabinetIndex_ = static_cast<int>(c);
    const int type = platform::ParseLeadingInt(ItemOrMissing(types_, c));
    session_.Reply(kReplyCabinet, Field(type) + cabinetName);
    CCabinetManager cabinet;
    cabinet.name = cabinetName;
    cabinet.type = type;
    catalog_.AddCabinet(std::move(cabinet), archiveIndex_);
    const std::u16string indexFile = IndexFileIfPlain(archiveFolder_, cabinetName);
    if (!Exists(indexFile)) return true;
    const std::optional<platform::ProfileReader> index = Open(indexFile);
    if (!index) return false;
    binders_ = SplitList(index->ReadString(kBinderInfo, kNameList, kMissing, kCabinetListCapacity));
    positions_ = SplitList(index->ReadString(kBinderInfo, u"PosList", kMissing, kCabinetListCapacity));
    cabinetFolder_ = archiveFolder_ + cabinetName + platform::kPathSeparator;
    return true;
  }

  bool ScanBinder(std::size_t b) {
    const std::u16string& listedName = binders_[b];
    const int position = platform::ParseLeadingInt(ItemOrMissing(positions_, b));
    session_.Reply(kReplyBinderName, listedName);
    // Only the exact two characters "Ex" are a prefix; "ex" is part of the name.
    const std::u16string name = listedName.starts_with(kBinderPrefix) ? listedName.substr(2) : listedName;
    const std::u16string folder = cabinetFolder_ + name + platform::kPathSeparator;
    const std::u16string settingsFile = IsPlainFileName(name) ? folder + name + u".ini" : std::u16string();
    if (!Exists(settingsFile)) {
      session_.Reply(kReplyBinderMissing, {});
      return true;
    }
    const std::optional<platform::ProfileReader> settings = Open(settingsFile);
    if (!settings) return false;
    const std::u16string title = settings->ReadString(kBinderInfo, u"Title", kMissing, kBinderValueCapacity);
    const int labelType =
        platform::ParseLeadingInt(settings->ReadString(kBinderInfo, u"LabelType", kMissing, kBinderValueCapacity));
    const int backColor =
        platform::ParseLeadingInt(settings->ReadString(kBinderInfo, u"BackColor", kMissing, kBinderValueCapacity));
    // Lists are at most 8191 characters, so even a library that lists one
    // short name over and over stays far below the 32-bit range.
    const std::int32_t id = nextBinderId_++;
    session_.Reply(kReplyBinderDetails, Field(labelType) + Field(backColor) + Field(id) + Field(position) +
                                            platform::FormatZeroPadded(static_cast<int>(name.size()), 2) + name +
                                            title);
    catalog_.AddBinder(archiveIndex_, cabinetIndex_, CBinderManager(name, title, folder, labelType, backColor, id));
    return true;
  }

  CatalogSession& session_;
  const LibraryEdition edition_;
  const std::vector<LibraryRoot> roots_;
  std::size_t nextRoot_ = 0;
  std::u16string rootFolder_;
  std::vector<std::u16string> archives_;
  std::size_t nextArchive_ = 0;
  std::u16string archiveFolder_;
  int archiveIndex_ = 0;
  std::vector<std::u16string> cabinets_;
  std::vector<std::u16string> types_;
  std::size_t nextCabinet_ = 0;
  std::u16string cabinetFolder_;
  int cabinetIndex_ = 0;
  std::vector<std::u16string> binders_;
  std::vector<std::u16string> positions_;
  std::size_t nextBinder_ = 0;
  CJxLibDataManager catalog_;
  std::int32_t nextBinderId_ = 0;
  std::u16string unreadableFile_;
};

}  // namespace

std::vector<std::u16string> SplitList(std::u16string_view text) {
  std::vector<std::u16string> items;
  std::size_t start = 0;
  for (std::size_t comma = text.find(u','); comma != std::u16string_view::npos; comma = text.find(u',', start)) {
    items.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  if (start < text.size()) items.emplace_back(text.substr(start));
  return items;
}

struct CatalogScan::Walk {
  explicit Walk(Walker steps) : walker(std::move(steps)) {}
  Walker walker;
  bool walked = false;  // every root done: the catalog file is next
};

CatalogScan::CatalogScan(CatalogSession& session, std::u16string catalogFileName, const app::Places& places)
    : session_(session), catalogFileName_(std::move(catalogFileName)), dataFolder_(places.dataFolder) {}

CatalogScan::~CatalogScan() = default;

std::optional<ScanOutcome> CatalogScan::Step() {
  if (outcome_) return outcome_;
  if (!walk_) {
    session_.Reply(kReplyCatalogStart, {});
    location_ = LocateLibrary(session_.LinkFolders());
    if (location_.status == LibraryStatus::NotInstalled) return outcome_ = ScanOutcome::Finished;
    if (location_.status == LibraryStatus::SettingsFileMissing) {
      session_.Reply(kReplyCatalogEnd, {});
      return outcome_ = ScanOutcome::Finished;
    }
    if (location_.status == LibraryStatus::SettingsFileUnreadable) {
      failedFile_ = location_.settingsFile;
      return outcome_ = ScanOutcome::LibraryFileUnreadable;
    }
    walk_ = std::make_unique<Walk>(Walker(session_, location_.edition, location_.roots));
    return std::nullopt;
  }
  if (!walk_->walked) {
    switch (walk_->walker.Next()) {
      case Walker::Result::GoesOn:
        return std::nullopt;
      case Walker::Result::StoppedEarly:
        // The replies of earlier roots have gone out, but a catalog without
        // this root would be incomplete: no file.
        session_.Reply(kReplyCatalogEnd, {});
        return outcome_ = ScanOutcome::Finished;
      case Walker::Result::Unreadable:
        failedFile_ = walk_->walker.unreadableFile();
        return outcome_ = ScanOutcome::LibraryFileUnreadable;
      case Walker::Result::Complete:
        session_.Reply(kReplyCatalogEnd, {});
        walk_->walked = true;
        return std::nullopt;
    }
  }
  if (!app::EnsureFolder(dataFolder_) || !IsPlainFileName(catalogFileName_)) return outcome_ = ScanOutcome::Finished;
  outcome_ = WriteCatalogFile(dataFolder_ + catalogFileName_, walk_->walker.catalog())
                 ? ScanOutcome::Finished
                 : ScanOutcome::CatalogFileWriteFailed;
  return outcome_;
}

const CJxLibDataManager& CatalogScan::Records() const {
  static const CJxLibDataManager kNoRecords;
  return walk_ ? walk_->walker.catalog() : kNoRecords;
}

ScanOutcome ScanCatalog(CatalogSession& session, const std::u16string& catalogFileName, const app::Places& places,
                        std::u16string* failedFile) {
  CatalogScan scan(session, catalogFileName, places);
  for (;;) {
    if (const std::optional<ScanOutcome> outcome = scan.Step()) {
      if (failedFile != nullptr) *failedFile = scan.FailedFile();
      return *outcome;
    }
  }
}

}  // namespace velmor::catalog
