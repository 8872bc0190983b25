// The manifest of VelmorManager.exe as it is shipped (the release's optimized,
// stripped build, as the installer put it in VELMOR_INSTALLED_PROGRAM_FOLDER;
// scripts/test-installer.sh runs this): resource 1 of type RT_MANIFEST, which
// Windows reads when it starts the program. The program asks for its user's
// own rights and nothing more. (The build's own program is read by the
// desktop tests, Resources.TheProgramCarriesItsManifest.)
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/win32/wide.h"

namespace velmor {
namespace {

// The manifest's bytes; nullopt when the file has none or cannot be loaded.
std::optional<std::string> ManifestOf(const std::u16string& program) {
  const HMODULE module =
      LoadLibraryExW(platform::Wide(program), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return std::nullopt;
  std::optional<std::string> text;
  if (const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {  // RT_MANIFEST
    const HGLOBAL loaded = LoadResource(module, resource);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes != nullptr) text.emplace(static_cast<const char*>(bytes), SizeofResource(module, resource));
  }
  FreeLibrary(module);
  return text;
}

// The value of an attribute in an element's opening tag ("" when absent).
std::string Attribute(const std::string& tag, const std::string& name) {
  const std::string start = " " + name + "=\"";
  const std::size_t at = tag.find(start);
  if (at == std::string::npos) return {};
  const std::size_t end = tag.find('"', at + start.size());
  return end == std::string::npos ? std::string() : tag.substr(at + start.size(), end - at - start.size());
}

// Every opening tag of the element, whole.
std::vector<std::string> Elements(const std::string& xml, const std::string& name) {
  std::vector<std::string> tags;
  const std::string open = "<" + name;
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const char next = at + open.size() < xml.size() ? xml[at + open.size()] : '>';
    if (next != ' ' && next != '/' && next != '>' && next != '\r' && next != '\n' && next != '\t') continue;
    tags.push_back(xml.substr(at, xml.find('>', at) - at + 1));
  }
  return tags;
}

// The text inside the element's only occurrence ("" when there is none).
std::string ElementText(const std::string& xml, const std::string& name) {
  const std::vector<std::string> tags = Elements(xml, name);
  if (tags.size() != 1 || tags[0].ends_with("/>")) return {};
  const std::size_t start = xml.find(tags[0]) + tags[0].size();
  const std::size_t end = xml.find("</" + name + ">", start);
  return end == std::string::npos ? std::string() : xml.substr(start, end - start);
}

// The first value of a comma-separated list, without the blanks around it.
std::string FirstValue(const std::string& list) {
  const std::string first = list.substr(0, list.find(','));
  const std::size_t begin = first.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return first.substr(begin, first.find_last_not_of(" \t\r\n") - begin + 1);
}

std::u16string InstalledProgram() {
  wchar_t folder[1024] = {};
  const DWORD length = GetEnvironmentVariableW(L"VELMOR_INSTALLED_PROGRAM_FOLDER", folder, 1024);
  return length > 0 && length < 1024 ? platform::FromWide(folder) + u"\\VelmorManager.exe" : std::u16string();
}

TEST(Manifest, AsksForTheUsersOwnRightsOnly) {
  const std::u16string program = InstalledProgram();
  ASSERT_FALSE(program.empty()) << "VELMOR_INSTALLED_PROGRAM_FOLDER is not set: run scripts/test-installer.sh";
  SCOPED_TRACE(platform::ToUtf8(program));
  const std::optional<std::string> manifest = ManifestOf(program);
  ASSERT_TRUE(manifest.has_value()) << "no manifest resource";
  // One request, and it is the user's own rights: a second element would
  // leave Windows to pick one.
  const std::vector<std::string> levels = Elements(*manifest, "requestedExecutionLevel");
  ASSERT_EQ(levels.size(), 1u) << *manifest;
  EXPECT_EQ(Attribute(levels[0], "level"), "asInvoker") << levels[0];
  EXPECT_EQ(Attribute(levels[0], "uiAccess"), "false") << levels[0];
  // What the manifest gives besides survives the release's stripping too:
  // common controls 6 and DPI awareness.
  EXPECT_NE(manifest->find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
}

// Per-Monitor v2 where the system knows it, and the older element that
// earlier systems read, each in the namespace that the system looks for it
// in: an element outside its namespace is not read at all.
TEST(Manifest, DeclaresPerMonitorV2AndSystemAwarenessForOlderSystems) {
  const std::u16string program = InstalledProgram();
  ASSERT_FALSE(program.empty()) << "VELMOR_INSTALLED_PROGRAM_FOLDER is not set: run scripts/test-installer.sh";
  const std::optional<std::string> manifest = ManifestOf(program);
  ASSERT_TRUE(manifest.has_value()) << "no manifest resource";
  const struct {
    const char* element;
    const char* xmlns;
    const char* firstValue;
  } kSettings[] = {
      {"dpiAwareness", "http://schemas.microsoft.com/SMI/2016/WindowsSettings", "PerMonitorV2"},
      {"dpiAware", "http://schemas.microsoft.com/SMI/2005/WindowsSettings", "true"},
  };
  for (const auto& setting : kSettings) {
    SCOPED_TRACE(setting.element);
    const std::vector<std::string> tags = Elements(*manifest, setting.element);
    ASSERT_EQ(tags.size(), 1u) << *manifest;
    EXPECT_EQ(Attribute(tags[0], "xmlns"), setting.xmlns);
    EXPECT_EQ(FirstValue(ElementText(*manifest, setting.element)), setting.firstValue);
  }
  // Where PerMonitorV2 is not known (Windows 10 1607), the next value is
  // the system awareness of the older element, not none at all.
  const std::string awareness = ElementText(*manifest, "dpiAwareness");
  EXPECT_EQ(FirstValue(awareness.substr(awareness.find(',') + 1)), "System") << awareness;
}

}  // namespace
}  // namespace velmor
