/*
 * Joins the record encoding to files on disk: a catalog is encoded in memory before its file is
 * touched, and a file is loaded in full before decoding starts.
 */
#include "catalog/catalog_file.h"

#include <span>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace velmor::catalog {

bool IsPlainFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  // The explicit length 4 keeps the NUL in the searched set; measured as a C string, the literal
  // would end before it.
  if (name.find_first_of(std::u16string_view(u"\\/:\0", 4)) != std::u16string_view::npos) return false;
  return !platform::IsDeviceName(name);
}

bool WriteCatalogFile(const std::u16string& path, const CJxLibDataManager& catalog) {
  const std::vector<std::uint8_t> bytes = EncodeCatalog(catalog);
  return platform::WriteFileBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<CJxLibDataManager> ReadCatalogFile(const std::u16string& path) {
  const std::optional<std::string> bytes = platform::ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  return DecodeCatalog(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace velmor::catalog
