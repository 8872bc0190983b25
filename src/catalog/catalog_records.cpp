/*
 * Turns the record tree into bytes and back, builds it up and looks binders up by id. Each level
 * writes its own fields first and then its children behind a count, so one Serialize call on the
 * root walks the tree depth first. Deserialize reads in the same order; the bytes carry no field
 * names or types, so both sides must change together. The first failed read passes up as false
 * through each level until DecodeCatalog turns it into nullopt.
 */
#include "catalog/catalog_records.h"

#include <utility>

namespace velmor::catalog {

namespace {

// The count goes first because nothing marks the end of a list: two children start with 02 00 00
// 00, an empty list is just four zero bytes.
template <typename Child>
void WriteChildren(ArchiveWriter& writer, const std::vector<Child>& children) {
  writer.WriteInt32(static_cast<std::int32_t>(children.size()));
  for (const Child& child : children) {
    child.Serialize(writer);
  }
}

template <typename Child>
bool ReadChildren(ArchiveReader& reader, std::vector<Child>& children) {
  const auto count = reader.ReadInt32();
  if (!count) {
    return false;
  }
  children.clear();
  // The count is untrusted, so nothing is reserved for it: the vector grows
  // only by elements that were really parsed, and since every element takes
  // at least one byte a huge count runs out of data long before memory.
  for (std::int32_t i = 0; i < *count; ++i) {
    // A failure here leaves the earlier children in the vector; that does no harm because the
    // callers pass the vector of a record that LoadWhole then drops.
    Child child;
    if (!child.Deserialize(reader)) {
      return false;
    }
    children.push_back(std::move(child));
  }
  return true;
}

// The two overloads let a record chain its fields with && whatever their type; the target changes
// only on success.
bool ReadInto(ArchiveReader& reader, std::u16string& text) {
  auto value = reader.ReadString();
  if (!value) {
    return false;
  }
  text = std::move(*value);
  return true;
}

bool ReadInto(ArchiveReader& reader, std::int32_t& number) {
  const auto value = reader.ReadInt32();
  if (!value) {
    return false;
  }
  number = *value;
  return true;
}

// The element at a position that the scan gives; nullptr when there is none.
// Compared unsigned, so a negative index is simply out of range.
template <typename Element>
Element* ElementAt(std::vector<Element>& elements, int index) {
  const auto position = static_cast<unsigned>(index);
  // The pointer lasts only until the vector next grows, so callers use it at once.
  return position < elements.size() ? &elements[position] : nullptr;
}

// Loads into a fresh record and commits only a complete one, so a failed
// load never leaves a half-replaced record behind.
template <typename Record, typename LoadFields>
bool LoadWhole(Record& record, LoadFields loadFields) {
  Record loaded;
  if (!loadFields(loaded)) {
    return false;
  }
  record = std::move(loaded);
  return true;
}

}  // namespace

CBinderManager::CBinderManager(std::u16string binderName, std::u16string binderTitle, std::u16string binderFolder,
                               std::int32_t binderLabelType, std::int32_t binderBackColor, std::int32_t binderId)
    : name(std::move(binderName)),
      title(std::move(binderTitle)),
      folder(std::move(binderFolder)),
      labelType(binderLabelType),
      backColor(binderBackColor),
      id(binderId) {}

// A binder has no children, so its record ends with the id. With three empty texts it takes 24
// bytes: 4 for each text (FF FE FF 00) and 4 for each number.
void CBinderManager::Serialize(ArchiveWriter& writer) const {
  writer.WriteString(name);
  writer.WriteString(title);
  writer.WriteString(folder);
  writer.WriteInt32(labelType);
  writer.WriteInt32(backColor);
  writer.WriteInt32(id);
}

bool CBinderManager::Deserialize(ArchiveReader& reader) {
  return LoadWhole(*this, [&reader](CBinderManager& r) {
    // && runs left to right and stops at the first failure, so this order is the byte order and
    // must match Serialize. The fields go into r, not into this record.
    return ReadInto(reader, r.name) && ReadInto(reader, r.title) && ReadInto(reader, r.folder) &&
           ReadInto(reader, r.labelType) && ReadInto(reader, r.backColor) && ReadInto(reader, r.id);
  });
}

void CCabinetManager::Serialize(ArchiveWriter& writer) const {
  writer.WriteString(name);
  writer.WriteInt32(type);
  WriteChildren(writer, binders);
}

bool CCabinetManager::Deserialize(ArchiveReader& reader) {
  return LoadWhole(*this, [&reader](CCabinetManager& r) {
    return ReadInto(reader, r.name) && ReadInto(reader, r.type) && ReadChildren(reader, r.binders);
  });
}

CSyokoManager::CSyokoManager(std::u16string syokoName) : name(std::move(syokoName)) {}

void CSyokoManager::Serialize(ArchiveWriter& writer) const {
  writer.WriteString(name);
  WriteChildren(writer, cabinets);
}

bool CSyokoManager::Deserialize(ArchiveReader& reader) {
  return LoadWhole(
      *this, [&reader](CSyokoManager& r) { return ReadInto(reader, r.name) && ReadChildren(reader, r.cabinets); });
}

CLinkFolderManager::CLinkFolderManager(std::u16string folderName) : name(std::move(folderName)) {}

void CLinkFolderManager::Serialize(ArchiveWriter& writer) const {
  writer.WriteString(name);
  WriteChildren(writer, syokos);
}

bool CLinkFolderManager::Deserialize(ArchiveReader& reader) {
  return LoadWhole(
      *this, [&reader](CLinkFolderManager& r) { return ReadInto(reader, r.name) && ReadChildren(reader, r.syokos); });
}

CSyokoManager* CJxLibDataManager::ArchiveOfLastLinkFolder(int syokoIndex) {
  // back() on an empty vector is undefined, so this test has to come first.
  if (linkFolderRecords.empty()) {
    return nullptr;
  }
  return ElementAt(linkFolderRecords.back().syokos, syokoIndex);
}

// The archive must already be in the tree. The cabinet lands at the end of its list, and that
// position is the cabinetIndex AddBinder needs: 0 for the first, 1 for the second.
void CJxLibDataManager::AddCabinet(CCabinetManager cabinet, int syokoIndex) {
  if (CSyokoManager* archive = ArchiveOfLastLinkFolder(syokoIndex)) {
    archive->cabinets.push_back(std::move(cabinet));
  }
}

void CJxLibDataManager::AddBinder(int syokoIndex, int cabinetIndex, CBinderManager binder) {
  CSyokoManager* archive = ArchiveOfLastLinkFolder(syokoIndex);
  if (CCabinetManager* cabinet = archive ? ElementAt(archive->cabinets, cabinetIndex) : nullptr) {
    cabinet->binders.push_back(std::move(binder));
  }
}

// Searches all link folders, not just the last. The pointer leads into the tree, so the getters
// copy the field out before anything can change it.
const CBinderManager* CJxLibDataManager::FindBinder(std::int32_t id) const {
  for (const auto& linkFolder : linkFolderRecords) {
    for (const auto& syoko : linkFolder.syokos) {
      for (const auto& cabinet : syoko.cabinets) {
        for (const auto& binder : cabinet.binders) {
          if (binder.id == id) {
            return &binder;
          }
        }
      }
    }
  }
  return nullptr;
}

// An unknown id and a binder whose folder is empty give the same result.
std::u16string CJxLibDataManager::GetBinderFolder(std::int32_t id) const {
  const CBinderManager* binder = FindBinder(id);
  return binder ? binder->folder : std::u16string();
}

std::u16string CJxLibDataManager::GetBinderName(std::int32_t id) const {
  const CBinderManager* binder = FindBinder(id);
  return binder ? binder->name : std::u16string();
}

std::u16string CJxLibDataManager::GetBinderTitle(std::int32_t id) const {
  const CBinderManager* binder = FindBinder(id);
  return binder ? binder->title : std::u16string();
}

// The root has no fields of its own, so an empty catalog encodes to four zero bytes.
void CJxLibDataManager::Serialize(ArchiveWriter& writer) const { WriteChildren(writer, linkFolderRecords); }

bool CJxLibDataManager::Deserialize(ArchiveReader& reader) {
  return LoadWhole(*this, [&reader](CJxLibDataManager& r) { return ReadChildren(reader, r.linkFolderRecords); });
}

std::vector<std::uint8_t> EncodeCatalog(const CJxLibDataManager& catalog) {
  ArchiveWriter writer;
  catalog.Serialize(writer);
  return writer.TakeBytes();
}

// The reader only views the bytes, while the records own their texts, so the buffer need not
// outlive the call. Empty input gives nullopt, since even the root's count is absent.
std::optional<CJxLibDataManager> DecodeCatalog(std::span<const std::uint8_t> bytes) {
  ArchiveReader reader(bytes);
  CJxLibDataManager catalog;
  if (!catalog.Deserialize(reader)) {
    return std::nullopt;
  }
  return catalog;
}

}  // namespace velmor::catalog
