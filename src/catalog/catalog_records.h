// The catalog: which binders exist, where their folders are and how the client
// shows them. It is a fixed five-level tree
//   root -> link folders -> archives ("syoko") -> cabinets -> binders
// kept in insertion order, because the scan addresses archives and cabinets
// by their position in their parent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/catalog_archive.h"

namespace velmor::catalog {

// Each record writes itself with Serialize and reads itself back with
// Deserialize. Deserialize replaces the whole record, children included, and
// gives the strong guarantee: on failure (truncated or malformed bytes) the
// record is unchanged and the reader is left somewhere inside the damage, so
// it is of no further use.

class CBinderManager {
 public:
  CBinderManager() = default;
  CBinderManager(std::u16string binderName, std::u16string binderTitle, std::u16string binderFolder,
                 std::int32_t binderLabelType, std::int32_t binderBackColor, std::int32_t binderId);

  void Serialize(ArchiveWriter& writer) const;
  bool Deserialize(ArchiveReader& reader);

  bool operator==(const CBinderManager&) const = default;

  std::u16string name;
  std::u16string title;
  std::u16string folder;
  std::int32_t labelType = 0;
  std::int32_t backColor = 0;
  std::int32_t id = 0;
};

class CCabinetManager {
 public:
  void Serialize(ArchiveWriter& writer) const;
  bool Deserialize(ArchiveReader& reader);

  bool operator==(const CCabinetManager&) const = default;

  std::u16string name;
  std::int32_t type = 0;
  std::vector<CBinderManager> binders;
};

class CSyokoManager {
 public:
  CSyokoManager() = default;
  explicit CSyokoManager(std::u16string syokoName);

  void Serialize(ArchiveWriter& writer) const;
  bool Deserialize(ArchiveReader& reader);

  bool operator==(const CSyokoManager&) const = default;

  std::u16string name;
  std::vector<CCabinetManager> cabinets;
};

class CLinkFolderManager {
 public:
  CLinkFolderManager() = default;
  explicit CLinkFolderManager(std::u16string folderName);

  void Serialize(ArchiveWriter& writer) const;
  bool Deserialize(ArchiveReader& reader);

  bool operator==(const CLinkFolderManager&) const = default;

  std::u16string name;
  std::vector<CSyokoManager> syokos;
};

class CJxLibDataManager {
 public:
  // Both add to the LAST link folder only: that is the one being built while
  // the catalog is assembled. An index out of range adds nothing.
  void AddCabinet(CCabinetManager cabinet, int syokoIndex);
  void AddBinder(int syokoIndex, int cabinetIndex, CBinderManager binder);

  // A field of the first binder with this id, in tree order; empty when no
  // binder has it.
  std::u16string GetBinderFolder(std::int32_t id) const;
  std::u16string GetBinderName(std::int32_t id) const;
  std::u16string GetBinderTitle(std::int32_t id) const;

  void Serialize(ArchiveWriter& writer) const;
  bool Deserialize(ArchiveReader& reader);

  bool operator==(const CJxLibDataManager&) const = default;

  std::vector<CLinkFolderManager> linkFolderRecords;

 private:
  // The archive at that position in the last link folder; nullptr when there is none.
  CSyokoManager* ArchiveOfLastLinkFolder(int syokoIndex);
  const CBinderManager* FindBinder(std::int32_t id) const;
};

// The catalog file is exactly the bytes of the root record.
std::vector<std::uint8_t> EncodeCatalog(const CJxLibDataManager& catalog);

// nullopt when the bytes are not a complete catalog. Bytes after the root
// record are ignored: the format has no end marker, so there is nothing to
// tell padding from damage, and the catalog itself is complete by then.
std::optional<CJxLibDataManager> DecodeCatalog(std::span<const std::uint8_t> bytes);

}  // namespace velmor::catalog
