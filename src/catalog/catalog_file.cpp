#include "catalog/catalog_file.h"

#include <span>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/text.h"

namespace velmor::catalog {
namespace {

#ifdef _WIN32
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Windows opens a device whatever folder the name is put in, when the name
// before its first dot, without trailing blanks, is a device name; trailing
// dots and blanks of the whole name are dropped first.
bool IsReservedDeviceName(std::u16string_view name) {
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.remove_suffix(1);
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  std::u16string upper(base);
  for (char16_t& c : upper) c = AsciiUpper(c);
  if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL" || upper == u"CONIN$" ||
      upper == u"CONOUT$") {
    return true;
  }
  if (upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT"))) {
    const char16_t digit = upper[3];
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
  }
  return false;
}
#endif

}  // namespace

bool IsPlainFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.find_first_of(std::u16string_view(u"\\/:\0", 4)) != std::u16string_view::npos) return false;
#ifdef _WIN32
  if (IsReservedDeviceName(name)) return false;
#endif
  return true;
}

std::u16string DataFolderOf(std::u16string programFolder) {
  if (programFolder.empty() || programFolder.back() != kPathSeparator) programFolder += kPathSeparator;
  return programFolder + u"DATA" + kPathSeparator;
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
