#include "web/library_index.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/catalog_records.h"
#include "catalog/library_location.h"
#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "export/resolve_binder_pages.h"
#include "platform/digest.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "protocol/velmor_protocol.h"

namespace velmor::web {
namespace {

// The first bytes of a digest that make a key: 128 bits leave an accidental
// collision out of reach for any library, and a key stays short in a link.
constexpr std::size_t kKeyBytes = kKeyLength / 2;

std::string HexOf(const platform::Sha256Digest& digest, std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (std::size_t i = 0; i < bytes; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// What a digest is taken over: a tag for what the bytes describe, then each
// part with its length in front, so that no two different lists of parts
// give the same bytes ("ab" + "c" is not "a" + "bc"). Texts go in as
// UTF-16LE, exactly as the program holds them: UTF-8 would turn every
// unpaired surrogate into the same U+FFFD, and names that differ only there
// would meet.
class DigestInput {
 public:
  explicit DigestInput(char tag) { bytes_.push_back(tag); }

  DigestInput& Text(std::u16string_view text) { return Raw(platform::ToUtf16Le(text)); }
  DigestInput& Number(std::int64_t number) {
    for (int shift = 0; shift < 64; shift += 8) bytes_.push_back(static_cast<char>((number >> shift) & 0xFF));
    return *this;
  }
  DigestInput& Raw(std::string_view raw) {
    Number(static_cast<std::int64_t>(raw.size()));
    bytes_.append(raw);
    return *this;
  }

  std::string Hex() const { return HexOf(platform::Sha256(bytes_), kKeyBytes); }

 private:
  std::string bytes_;
};

// The tags of the things a digest is made for; a root's key can never be a
// binder's, whatever their texts.
constexpr char kRootTag = 'R';
constexpr char kArchiveTag = 'A';
constexpr char kCabinetTag = 'C';
constexpr char kBinderTag = 'B';
constexpr char kEntityTag = 'E';

// The library application names a binder's files after its listed name
// without one leading "Ex", as the scan does.
constexpr std::u16string_view kBinderPrefix = u"Ex";

// One binder as the walk listed it in its cabinet. The record tree keeps only
// the binders that have a settings file; the others (a 407 reply) are in the
// client's catalog all the same, and so they are here.
struct ListedBinder {
  std::u16string listedName;
  bool hasSettings = true;
};

// The session of the index's own walk: nothing goes anywhere, but the
// replies say which binders each cabinet lists, in the client's order.
class ListingSession : public catalog::CatalogSession {
 public:
  explicit ListingSession(const std::vector<std::u16string>& linkFolders) : linkFolders_(linkFolders) {}

  void Reply(int code, const std::u16string& payload) override {
    switch (code) {
      case protocol::kReplyCabinet:
        cabinets.emplace_back();
        break;
      case protocol::kReplyBinderName:
        if (!cabinets.empty()) cabinets.back().push_back({payload, true});
        break;
      case protocol::kReplyBinderMissing:
        if (!cabinets.empty() && !cabinets.back().empty()) cabinets.back().back().hasSettings = false;
        break;
      default:
        break;
    }
  }
  const std::vector<std::u16string>& LinkFolders() const override { return linkFolders_; }

  // Every cabinet's listed binders, in the order the walk met the cabinets.
  std::vector<std::vector<ListedBinder>> cabinets;

 private:
  const std::vector<std::u16string>& linkFolders_;
};

// Seconds from nanoseconds, rounded down also before 1970.
std::int64_t FloorSeconds(std::int64_t nanoseconds) {
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  std::int64_t seconds = nanoseconds / kPerSecond;
  if (nanoseconds % kPerSecond < 0) --seconds;
  return seconds;
}

// Page count, time and entity tag from the binder's files as they are now.
// A binder without a settings file has none to read: its name may not even
// be one that stays inside its cabinet's folder.
void ReadBinderFiles(IndexedBinder& binder, bool hasSettings) {
  std::optional<std::int64_t> newest;
  const auto seen = [&](const std::optional<platform::FileFacts>& facts) {
    if (facts && (!newest || facts->modifiedUnixNanoseconds > *newest)) newest = facts->modifiedUnixNanoseconds;
  };
  std::optional<exporting::BinderPages> pages;
  if (hasSettings) {
    seen(platform::RegularFileFacts(binder.folder + binder.fileName + u".ini"));
    pages = exporting::ResolveBinderPagesAt(binder.folder, binder.fileName, binder.title);
    // Only the pages a download can have: a page the combine must leave out
    // (a path the PDF tool library cannot be given) is not counted, and a
    // binder left without pages is offered for no download.
    if (pages)
      std::erase_if(pages->pages,
                    [](const exporting::PageSource& page) { return !exporting::PageCanBeCombined(page.path); });
  }

  // The name and title are in the tag: a renamed binder's download is named
  // and titled anew even when its pages stay.
  DigestInput tag(kEntityTag);
  tag.Text(binder.name).Text(binder.title).Text(binder.fileName);
  const std::size_t count = pages ? pages->pages.size() : 0;
  binder.pageCount = static_cast<int>(count);
  tag.Number(static_cast<std::int64_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const exporting::PageSource& page = pages->pages[i];
    const std::optional<platform::FileFacts> facts = platform::RegularFileFacts(page.path);
    seen(facts);
    tag.Text(page.path).Number(page.kind == exporting::PageKind::NumberedPage ? 0 : 1);
    // A page that went between its finding and now counts as one of no size
    // and time: it still differs from one that is there.
    tag.Number(facts ? 1 : 0).Number(facts ? facts->size : 0).Number(facts ? facts->modifiedUnixNanoseconds : 0);
  }
  binder.updatedUnixSeconds = newest ? FloorSeconds(*newest) : 0;
  binder.entityTag = '"' + tag.Hex() + '"';
}

// ---- Search ----------------------------------------------------------------

// Half-width katakana and their punctuation (U+FF61..U+FF9F) as their
// full-width forms.
constexpr std::array<char16_t, 0xFF9F - 0xFF61 + 1> kHalfWidthKana = {
    u'。', u'「', u'」', u'、', u'・', u'ヲ', u'ァ', u'ィ', u'ゥ', u'ェ', u'ォ', u'ャ', u'ュ', u'ョ', u'ッ', u'ー',
    u'ア', u'イ', u'ウ', u'エ', u'オ', u'カ', u'キ', u'ク', u'ケ', u'コ', u'サ', u'シ', u'ス', u'セ', u'ソ', u'タ',
    u'チ', u'ツ', u'テ', u'ト', u'ナ', u'ニ', u'ヌ', u'ネ', u'ノ', u'ハ', u'ヒ', u'フ', u'ヘ', u'ホ', u'マ', u'ミ',
    u'ム', u'メ', u'モ', u'ヤ', u'ユ', u'ヨ', u'ラ', u'リ', u'ル', u'レ', u'ロ', u'ワ', u'ン', u'゛', u'゜'};

constexpr char16_t kHalfWidthVoicedMark = 0xFF9E;
constexpr char16_t kHalfWidthSemiVoicedMark = 0xFF9F;

// The katakana that a (semi-)voiced sound mark turns into the next (or the
// one after) code point: カ..ト and ハ..ホ, whose voiced forms follow them.
bool TakesVoicedMark(char16_t kana) {
  static constexpr std::u16string_view kVoiceable = u"カキクケコサシスセソタチツテトハヒフヘホ";
  return kVoiceable.find(kana) != std::u16string_view::npos;
}
bool TakesSemiVoicedMark(char16_t kana) {
  static constexpr std::u16string_view kSemiVoiceable = u"ハヒフヘホ";
  return kSemiVoiceable.find(kana) != std::u16string_view::npos;
}

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The text as searches compare it: full-width ASCII as ASCII, the
// ideographic space as a blank, half-width katakana as full-width (a sound
// mark joined to its letter, as the full-width letter carries it), and
// ASCII letters in lower case.
std::u16string Fold(std::u16string_view text) {
  std::u16string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xFF01 && c <= 0xFF5E) {
      c = static_cast<char16_t>(c - 0xFEE0);
    } else if (c == 0x3000) {
      c = u' ';
    } else if (c >= 0xFF61 && c <= 0xFF9F) {
      c = kHalfWidthKana[c - 0xFF61];
      const char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
      if (next == kHalfWidthVoicedMark && c == u'ウ') {
        c = u'ヴ';
        ++i;
      } else if (next == kHalfWidthVoicedMark && TakesVoicedMark(c)) {
        c = static_cast<char16_t>(c + 1);
        ++i;
      } else if (next == kHalfWidthSemiVoicedMark && TakesSemiVoicedMark(c)) {
        c = static_cast<char16_t>(c + 2);
        ++i;
      }
    }
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    folded += c;
  }
  return folded;
}

std::vector<std::u16string> FoldedWords(std::u16string_view query) {
  const std::u16string folded = Fold(query);
  std::vector<std::u16string> words;
  std::size_t start = 0;
  while (start < folded.size()) {
    while (start < folded.size() && IsBlank(folded[start])) ++start;
    std::size_t end = start;
    while (end < folded.size() && !IsBlank(folded[end])) ++end;
    if (end > start) words.push_back(folded.substr(start, end - start));
    start = end;
  }
  return words;
}

// Where a key leads: an index, or nowhere when two items share it.
constexpr std::size_t kShared = static_cast<std::size_t>(-1);

template <class Item>
std::unordered_map<std::string, std::size_t> TableOf(const std::vector<Item>& items) {
  std::unordered_map<std::string, std::size_t> table;
  table.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto [place, added] = table.emplace(items[i].key, i);
    if (!added) place->second = kShared;
  }
  return table;
}

template <class Item>
const Item* Lookup(const std::unordered_map<std::string, std::size_t>& table, const std::vector<Item>& items,
                   std::string_view key) {
  const auto found = table.find(std::string(key));
  if (found == table.end() || found->second == kShared || found->second >= items.size()) return nullptr;
  return &items[found->second];
}

}  // namespace

struct LibraryIndex::KeyTable {
  std::unordered_map<std::string, std::size_t> roots;
  std::unordered_map<std::string, std::size_t> archives;
  std::unordered_map<std::string, std::size_t> cabinets;
  std::unordered_map<std::string, std::size_t> binders;
  // The searched texts, folded once.
  std::vector<std::u16string> cabinetNames;
  std::vector<std::u16string> binderNames;
  std::vector<std::u16string> binderTitles;
};

void LibraryIndex::Seal() {
  auto table = std::make_shared<KeyTable>();
  table->roots = TableOf(roots);
  table->archives = TableOf(archives);
  table->cabinets = TableOf(cabinets);
  table->binders = TableOf(binders);
  for (const IndexedCabinet& cabinet : cabinets) table->cabinetNames.push_back(Fold(cabinet.name));
  for (const IndexedBinder& binder : binders) {
    table->binderNames.push_back(Fold(binder.name));
    table->binderTitles.push_back(Fold(binder.title));
  }
  keys_ = std::move(table);
}

const IndexedRoot* LibraryIndex::FindRoot(std::string_view key) const {
  return keys_ ? Lookup(keys_->roots, roots, key) : nullptr;
}
const IndexedArchive* LibraryIndex::FindArchive(std::string_view key) const {
  return keys_ ? Lookup(keys_->archives, archives, key) : nullptr;
}
const IndexedCabinet* LibraryIndex::FindCabinet(std::string_view key) const {
  return keys_ ? Lookup(keys_->cabinets, cabinets, key) : nullptr;
}
const IndexedBinder* LibraryIndex::FindBinder(std::string_view key) const {
  return keys_ ? Lookup(keys_->binders, binders, key) : nullptr;
}

LibraryIndex::SearchResult LibraryIndex::Search(std::u16string_view query, std::size_t limit) const {
  SearchResult result;
  const std::vector<std::u16string> words = FoldedWords(query);
  if (words.empty()) return result;
  // Sealed, the folded texts are at hand; otherwise they are folded here.
  const bool sealed =
      keys_ && keys_->cabinetNames.size() == cabinets.size() && keys_->binderNames.size() == binders.size();
  std::u16string scratchName;
  std::u16string scratchTitle;
  const auto take = [&](std::vector<std::size_t>& into, std::size_t i) {
    if (into.size() < limit) {
      into.push_back(i);
    } else {
      result.truncated = true;
    }
  };
  for (std::size_t i = 0; i < cabinets.size(); ++i) {
    const std::u16string& name = sealed ? keys_->cabinetNames[i] : (scratchName = Fold(cabinets[i].name));
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::u16string& word) { return name.find(word) != std::u16string::npos; })) {
      take(result.cabinets, i);
    }
  }
  for (std::size_t i = 0; i < binders.size(); ++i) {
    const std::u16string& name = sealed ? keys_->binderNames[i] : (scratchName = Fold(binders[i].name));
    const std::u16string& title = sealed ? keys_->binderTitles[i] : (scratchTitle = Fold(binders[i].title));
    // Each word in the name or in the title: "diary 2024" finds the binder
    // "Diary" titled "2024".
    if (std::all_of(words.begin(), words.end(), [&](const std::u16string& word) {
          return name.find(word) != std::u16string::npos || title.find(word) != std::u16string::npos;
        })) {
      take(result.binders, i);
    }
  }
  return result;
}

std::optional<LibraryIndex> BuildLibraryIndex(const app::Places& places, const std::vector<std::u16string>& linkFolders,
                                              std::u16string* failedFile) {
  ListingSession session(linkFolders);
  // No catalog file name: the walk writes nothing.
  catalog::CatalogScan scan(session, std::u16string(), places);
  std::optional<catalog::ScanOutcome> outcome;
  while (!(outcome = scan.Step())) {
  }
  if (*outcome == catalog::ScanOutcome::LibraryFileUnreadable) {
    if (failedFile != nullptr) *failedFile = scan.FailedFile();
    return std::nullopt;
  }

  const catalog::CJxLibDataManager& records = scan.Records();
  const std::vector<catalog::LibraryRoot>& locatedRoots = scan.Location().roots;
  LibraryIndex index;
  const std::vector<ListedBinder> noBinders;
  std::size_t walkedCabinet = 0;
  for (std::size_t r = 0; r < records.linkFolderRecords.size(); ++r) {
    const catalog::CLinkFolderManager& rootRecord = records.linkFolderRecords[r];
    // The i-th record is the i-th located root's. The Personal edition gives
    // every root the same record name, so the folder is what tells them
    // apart, and the announced name is what a client sees.
    const catalog::LibraryRoot* located = r < locatedRoots.size() ? &locatedRoots[r] : nullptr;
    const std::u16string rootFolder = located ? located->folder : std::u16string();
    const std::size_t rootIndex = index.roots.size();
    IndexedRoot& root = index.roots.emplace_back();
    root.name = located ? located->announceName : rootRecord.name;
    root.key = DigestInput(kRootTag).Text(rootRecord.name).Text(rootFolder).Hex();

    for (const catalog::CSyokoManager& archiveRecord : rootRecord.syokos) {
      const std::size_t archiveIndex = index.archives.size();
      index.roots[rootIndex].archives.push_back(archiveIndex);
      IndexedArchive& archive = index.archives.emplace_back();
      archive.name = archiveRecord.name;
      archive.root = rootIndex;
      archive.key = DigestInput(kArchiveTag).Text(rootRecord.name).Text(rootFolder).Text(archiveRecord.name).Hex();

      for (const catalog::CCabinetManager& cabinetRecord : archiveRecord.cabinets) {
        const std::size_t cabinetIndex = index.cabinets.size();
        index.archives[archiveIndex].cabinets.push_back(cabinetIndex);
        IndexedCabinet& cabinet = index.cabinets.emplace_back();
        cabinet.name = cabinetRecord.name;
        cabinet.archive = archiveIndex;
        cabinet.key = DigestInput(kCabinetTag)
                          .Text(rootRecord.name)
                          .Text(rootFolder)
                          .Text(archiveRecord.name)
                          .Text(cabinetRecord.name)
                          .Hex();

        // Every cabinet made one reply and one record, in the same order;
        // within it, the binders with settings files are its records, in
        // order. The folder of a binder without one is where the walk looked.
        const std::vector<ListedBinder>& listed =
            walkedCabinet < session.cabinets.size() ? session.cabinets[walkedCabinet] : noBinders;
        ++walkedCabinet;
        const std::u16string cabinetFolder =
            rootFolder + archiveRecord.name + platform::kPathSeparator + cabinetRecord.name + platform::kPathSeparator;
        std::size_t nextRecord = 0;
        for (const ListedBinder& item : listed) {
          IndexedBinder binder;
          binder.name = item.listedName;
          binder.cabinet = cabinetIndex;
          const bool recorded = item.hasSettings && nextRecord < cabinetRecord.binders.size();
          if (recorded) {
            const catalog::CBinderManager& binderRecord = cabinetRecord.binders[nextRecord++];
            binder.title = binderRecord.title;
            binder.folder = binderRecord.folder;
            binder.fileName = binderRecord.name;
          } else {
            binder.fileName = item.listedName.starts_with(kBinderPrefix) ? item.listedName.substr(kBinderPrefix.size())
                                                                         : item.listedName;
            binder.folder = cabinetFolder + binder.fileName + platform::kPathSeparator;
          }
          binder.key = DigestInput(kBinderTag).Text(binder.folder).Text(binder.fileName).Hex();
          ReadBinderFiles(binder, recorded);
          index.cabinets[cabinetIndex].binders.push_back(index.binders.size());
          index.binders.push_back(std::move(binder));
        }
      }
    }
  }
  index.Seal();
  return index;
}

}  // namespace velmor::web
