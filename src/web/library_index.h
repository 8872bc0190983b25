// The browser front's own catalog of the library, kept in memory: every
// root, archive, cabinet and binder with a key made from its place in the
// library, so that a link keeps naming the same thing while others are added
// or removed, and a link to something that has gone names nothing. It is
// built from the same walk as a client's catalog, but it is never written to
// a file: no name a client chooses reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_folder.h"

namespace velmor::web {

// Keys are lower-case hex, kKeyLength characters, made from a digest of the
// item's place (a binder: its folder and name; the others: the names on the
// path down to them). They never depend on scan order.
inline constexpr std::size_t kKeyLength = 32;

struct IndexedBinder {
  std::string key;
  std::u16string name;      // as the client's catalog lists it
  std::u16string title;     // the binder's title, for the history row and the page
  std::u16string folder;    // where its files are (ends in the separator)
  std::u16string fileName;  // the name its settings and page files are named after
  int pageCount = 0;        // pages whose files exist now
  // The newest modification time among its settings and page files, in
  // seconds since 1970 (UTC); 0 when none could be read.
  std::int64_t updatedUnixSeconds = 0;
  // Made from every page file's path, size and modification time: it changes
  // whenever what a download would combine changes. Quoted, ready for an
  // ETag header.
  std::string entityTag;
  std::size_t cabinet = 0;  // index into LibraryIndex::cabinets
};

struct IndexedCabinet {
  std::string key;
  std::u16string name;
  std::size_t archive = 0;           // index into LibraryIndex::archives
  std::vector<std::size_t> binders;  // indexes into LibraryIndex::binders, in library order
};

struct IndexedArchive {
  std::string key;
  std::u16string name;
  std::size_t root = 0;               // index into LibraryIndex::roots
  std::vector<std::size_t> cabinets;  // in library order
};

struct IndexedRoot {
  std::string key;
  std::u16string name;
  std::vector<std::size_t> archives;  // in library order
};

class LibraryIndex {
 public:
  std::vector<IndexedRoot> roots;
  std::vector<IndexedArchive> archives;
  std::vector<IndexedCabinet> cabinets;
  std::vector<IndexedBinder> binders;

  // The library's edition as the library application names it, for a feed's
  // author; may be empty.
  std::u16string edition;

  // nullptr when no item has that key (gone, moved, or never there). Two
  // items that would share a key are both left unreachable: a key never
  // names the wrong one.
  const IndexedRoot* FindRoot(std::string_view key) const;
  const IndexedArchive* FindArchive(std::string_view key) const;
  const IndexedCabinet* FindCabinet(std::string_view key) const;
  const IndexedBinder* FindBinder(std::string_view key) const;

  struct SearchResult {
    std::vector<std::size_t> cabinets;  // whose names match, in library order
    std::vector<std::size_t> binders;   // whose names or titles match, in library order
    bool truncated = false;             // more matched than the limit
  };
  // Names that contain every blank-separated word of the query, compared
  // case-insensitively for ASCII and with full-width and half-width forms
  // alike; at most `limit` cabinets and `limit` binders.
  SearchResult Search(std::u16string_view query, std::size_t limit) const;

  // Call once after filling the vectors: builds the lookup tables.
  void Seal();

 private:
  struct KeyTable;
  std::shared_ptr<const KeyTable> keys_;
};

// Walks the library as a client's catalog request would (the same roots from
// linkFolders, the same files), reading each binder's page files for its
// count, time and entity tag. std::nullopt when a library file is there but
// cannot be read (as the client's scan refuses it), with that file in
// failedFile when given.
std::optional<LibraryIndex> BuildLibraryIndex(const app::Places& places, const std::vector<std::u16string>& linkFolders,
                                              std::u16string* failedFile = nullptr);

}  // namespace velmor::web
