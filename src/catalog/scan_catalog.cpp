#include "catalog/scan_catalog.h"

#include <cstdint>

#include "app/connection_history.h"
#include "app/program_folder.h"
#include "catalog/catalog_file.h"
#include "catalog/catalog_records.h"
#include "catalog/library_location.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace velmor::catalog {
namespace {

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

std::u16string Field(int number) { return FormatZeroPadded(number, 3); }

// A listed name becomes a folder (and a binder's file) name one level below
// its parent. A name that is not a plain file name would reach elsewhere
// ("..", "a/b") or into a device on Windows, so it is treated as naming no
// folder: its index or settings file counts as missing.
std::u16string IndexFileIfPlain(const std::u16string& parentFolder, const std::u16string& name) {
  if (!IsPlainFileName(name)) return {};
  return parentFolder + name + kPathSeparator + kIndexFileName;
}

bool Exists(const std::u16string& path) { return !path.empty() && platform::PathExists(path); }

class Scan {
 public:
  Scan(CatalogSession& session, LibraryEdition edition) : session_(session), edition_(edition) {}

  // False when the root has no index file: the whole scan stops there.
  bool ScanRoot(const LibraryRoot& root) {
    session_.SendAndQueueReply(kReplyRoot, root.announceName);
    catalog_.linkFolderRecords.emplace_back(root.recordName);
    const std::u16string indexFile = root.folder + kIndexFileName;
    if (!platform::PathExists(indexFile)) return false;
    const platform::ProfileReader index(indexFile);
    const std::vector<std::u16string> archives =
        SplitList(index.ReadString(kFolderInfo, kNameList, kMissing, kRootNameListCapacity));
    for (std::size_t a = 0; a < archives.size(); ++a) ScanArchive(root.folder, archives[a], static_cast<int>(a));
    return true;
  }

  const CJxLibDataManager& catalog() const { return catalog_; }

 private:
  void ScanArchive(const std::u16string& rootFolder, const std::u16string& archive, int archiveIndex) {
    session_.SendAndQueueReply(kReplyArchive, archive);
    catalog_.linkFolderRecords.back().syokos.emplace_back(archive);
    const std::u16string indexFile = IndexFileIfPlain(rootFolder, archive);
    if (!Exists(indexFile)) return;
    const platform::ProfileReader index(indexFile);
    const std::vector<std::u16string> cabinets =
        SplitList(index.ReadString(kFolderInfo, kNameList, kMissing, kArchiveListCapacity));
    std::vector<std::u16string> types;
    if (edition_ == LibraryEdition::Personal) {
      types = SplitList(index.ReadString(kFolderInfo, u"TypeList", kMissing, kArchiveListCapacity));
    } else {
      // The Ent edition keeps one key per cabinet, and its text is not split.
      for (const std::u16string& cabinet : cabinets) {
        types.push_back(index.ReadString(kFolderInfo, u"TypeIdOf" + cabinet, kMissing, kArchiveListCapacity));
      }
    }
    const std::u16string archiveFolder = rootFolder + archive + kPathSeparator;
    for (std::size_t c = 0; c < cabinets.size(); ++c) {
      ScanCabinet(archiveFolder, cabinets[c], ParseLeadingInt(ItemOrMissing(types, c)), archiveIndex,
                  static_cast<int>(c));
    }
  }

  void ScanCabinet(const std::u16string& archiveFolder, const std::u16string& cabinetName, int type, int archiveIndex,
                   int cabinetIndex) {
    session_.SendAndQueueReply(kReplyCabinet, Field(type) + cabinetName);
    CCabinetManager cabinet;
    cabinet.name = cabinetName;
    cabinet.type = type;
    catalog_.AddCabinet(std::move(cabinet), archiveIndex);
    const std::u16string indexFile = IndexFileIfPlain(archiveFolder, cabinetName);
    if (!Exists(indexFile)) return;
    const platform::ProfileReader index(indexFile);
    const std::vector<std::u16string> binders =
        SplitList(index.ReadString(kBinderInfo, kNameList, kMissing, kCabinetListCapacity));
    const std::vector<std::u16string> positions =
        SplitList(index.ReadString(kBinderInfo, u"PosList", kMissing, kCabinetListCapacity));
    const std::u16string cabinetFolder = archiveFolder + cabinetName + kPathSeparator;
    for (std::size_t b = 0; b < binders.size(); ++b) {
      ScanBinder(cabinetFolder, binders[b], ParseLeadingInt(ItemOrMissing(positions, b)), archiveIndex, cabinetIndex);
    }
  }

  void ScanBinder(const std::u16string& cabinetFolder, const std::u16string& listedName, int position, int archiveIndex,
                  int cabinetIndex) {
    session_.SendAndQueueReply(kReplyBinderName, listedName);
    // Only the exact two characters "Ex" are a prefix; "ex" is part of the name.
    const std::u16string name = listedName.starts_with(kBinderPrefix) ? listedName.substr(2) : listedName;
    const std::u16string folder = cabinetFolder + name + kPathSeparator;
    const std::u16string settingsFile = IsPlainFileName(name) ? folder + name + u".ini" : std::u16string();
    if (!Exists(settingsFile)) {
      session_.QueueReply(kReplyBinderMissing);
      return;
    }
    const platform::ProfileReader settings(settingsFile);
    const std::u16string title = settings.ReadString(kBinderInfo, u"Title", kMissing, kBinderValueCapacity);
    const int labelType =
        ParseLeadingInt(settings.ReadString(kBinderInfo, u"LabelType", kMissing, kBinderValueCapacity));
    const int backColor =
        ParseLeadingInt(settings.ReadString(kBinderInfo, u"BackColor", kMissing, kBinderValueCapacity));
    // Lists are at most 8191 characters, so even a library that lists one
    // short name over and over stays far below the 32-bit range.
    const std::int32_t id = nextBinderId_++;
    session_.SendAndQueueReply(kReplyBinderDetails, Field(labelType) + Field(backColor) + Field(id) + Field(position) +
                                                        FormatZeroPadded(static_cast<int>(name.size()), 2) + name +
                                                        title);
    catalog_.AddBinder(archiveIndex, cabinetIndex, CBinderManager(name, title, folder, labelType, backColor, id));
  }

  CatalogSession& session_;
  const LibraryEdition edition_;
  CJxLibDataManager catalog_;
  std::int32_t nextBinderId_ = 0;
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

ScanOutcome ScanCatalog(CatalogSession& session, const std::u16string& catalogFileName) {
  return ScanCatalog(session, catalogFileName, ProgramFolder());
}

ScanOutcome ScanCatalog(CatalogSession& session, const std::u16string& catalogFileName,
                        const std::u16string& programFolder) {
  session.AddHistoryEntry(kHistoryCatalogSent);
  session.ClearReplyQueue();
  session.QueueReply(kReplyCatalogStart);

  const LibraryLocation location = LocateLibrary(session.LinkFolders());
  if (location.status == LibraryStatus::NotInstalled) return ScanOutcome::Finished;
  if (location.status == LibraryStatus::SettingsFileMissing) {
    session.QueueReply(kReplyCatalogEnd);
    return ScanOutcome::Finished;
  }

  Scan scan(session, location.edition);
  for (const LibraryRoot& root : location.roots) {
    if (!scan.ScanRoot(root)) {
      // The replies of earlier roots have gone out, but a catalog without
      // this root would be incomplete: no file.
      session.QueueReply(kReplyCatalogEnd);
      return ScanOutcome::Finished;
    }
  }
  session.QueueReply(kReplyCatalogEnd);

  const std::u16string dataFolder = DataFolderOf(programFolder);
  if (!EnsureFolder(dataFolder)) return ScanOutcome::Finished;
  if (!IsPlainFileName(catalogFileName)) return ScanOutcome::Finished;
  return WriteCatalogFile(dataFolder + catalogFileName, scan.catalog()) ? ScanOutcome::Finished
                                                                        : ScanOutcome::CatalogFileWriteFailed;
}

}  // namespace velmor::catalog
