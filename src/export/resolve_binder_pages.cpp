#include "export/resolve_binder_pages.h"

#include <utility>

#include "app/program_folder.h"
#include "catalog/catalog_file.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace velmor::exporting {
namespace {

// The library application writes every page key into the binder's settings
// file; the walk never goes beyond this page, whatever "PageTotal" says.
constexpr int kMaxPages = 1000;
// Every key of the settings file is read with this capacity (199 characters).
constexpr unsigned kValueCapacity = 200;

std::u16string PageKey(int page, std::u16string_view what) {
  return u"Page" + platform::ToU16(page) + std::u16string(what);
}

std::u16string NumberedPagePath(const std::u16string& folder, const std::u16string& name, int fileNumber) {
  if (fileNumber == 1) return folder + name + u".pdf";
  return folder + name + platform::ToU16(fileNumber) + u".pdf";
}

// The folder already ends in the separator, and one more comes before
// "Standard": the two in a row read as one, and this is the path the
// library application's own files name.
std::u16string HagakiPath(const std::u16string& folder, const std::u16string& fileName) {
  return folder + platform::kPathSeparator + u"Standard" + platform::kPathSeparator + fileName;
}

}  // namespace

std::optional<BinderPages> ResolveBinderPages(const app::Places& places, const std::u16string& catalogFileName,
                                              std::int32_t binderId) {
  // The name comes from the network: only a name in the data folder itself.
  if (!catalog::IsPlainFileName(catalogFileName)) return std::nullopt;
  // A catalog that does not decode (damaged, or written by something else)
  // names no binder that could be trusted: the same failure as no catalog.
  const std::optional<catalog::CJxLibDataManager> catalogTree =
      catalog::ReadCatalogFile(places.dataFolder + catalogFileName);
  if (!catalogTree) return std::nullopt;

  const std::u16string folder = catalogTree->GetBinderFolder(binderId);
  // The name is used as recorded. The scan has already taken one "Ex" prefix
  // off the listed name, and it found the settings file under the name that
  // remained, inside a folder of that name; taking off a second "Ex" would
  // look for files that the scan never saw.
  const std::u16string name = catalogTree->GetBinderName(binderId);
  return ResolveBinderPagesAt(folder, name, catalogTree->GetBinderTitle(binderId));
}

std::optional<BinderPages> ResolveBinderPagesAt(const std::u16string& folder, const std::u16string& name,
                                                std::u16string title) {
  if (folder.empty() || name.empty()) return std::nullopt;
  // A NUL would end the path early for the file system: another file.
  if (folder.find(u'\0') != std::u16string::npos || name.find(u'\0') != std::u16string::npos) return std::nullopt;

  const std::u16string settingsPath = folder + name + u".ini";
  if (!platform::PathExists(settingsPath)) return std::nullopt;
  const platform::ProfileReader settings(settingsPath);
  // Read as missing, an unreadable file would give "PageTotal" 0 and no pages.
  if (settings.Unreadable()) return std::nullopt;
  const auto read = [&](std::u16string_view section, const std::u16string& key, std::u16string_view defaultText) {
    return settings.ReadString(section, key, defaultText, kValueCapacity);
  };
  if (platform::ParseLeadingInt(read(u"BinderInfo", u"PageTotal", u"0")) <= 0) return std::nullopt;

  // Most of the kMaxPages page numbers are missing from a binder's file: the
  // section's key names tell those apart without asking the file for each
  // (on Windows every read opens it again). A missing key reads as its
  // default either way; none of these defaults ends in a blank.
  const platform::ProfileReader::KeyNames pageKeys = settings.KeysOf(u"PageInfo");
  const auto readPage = [&](const std::u16string& key, std::u16string_view defaultText) {
    return pageKeys.Holds(key) ? read(u"PageInfo", key, defaultText) : std::u16string(defaultText);
  };

  BinderPages result;
  result.title = std::move(title);
  for (int page = 1; page <= kMaxPages; ++page) {
    const std::u16string flag = readPage(PageKey(page, u"Flag"), u"-1");
    if (flag.empty()) break;  // present but empty: the page list ends here
    if (platform::ParseLeadingInt(flag) != 0) continue;

    const int fileNumber = platform::ParseLeadingInt(readPage(PageKey(page, u"FilePageID"), u"0"));
    if (fileNumber < 0) continue;
    if (fileNumber > 0) {
      const std::u16string path = NumberedPagePath(folder, name, fileNumber);
      if (platform::PathExists(path)) result.pages.push_back({path, PageKind::NumberedPage});
      continue;
    }
    for (const char16_t* key : {u"HagakiFile1", u"HagakiFile2"}) {
      const std::u16string fileName = readPage(PageKey(page, key), u"none");
      // A postcard file lies in "Standard" itself. A name with a separator or
      // "..", a drive or a device would name a file elsewhere, and that file
      // would go to the client; an empty one names the folder.
      if (!catalog::IsPlainFileName(fileName)) continue;
      const std::u16string path = HagakiPath(folder, fileName);
      if (platform::PathExists(path)) result.pages.push_back({path, PageKind::HagakiPage});
    }
  }
  return result;
}

}  // namespace velmor::exporting
