#include "catalog/library_location.h"

#include <memory>
#include <optional>

#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace velmor::catalog {
namespace {

constexpr unsigned kDataFolderCapacity = 200;

// The "Path" value of the first registration that opens, Personal first.
struct Registration {
  LibraryEdition edition;
  std::optional<std::u16string> path;
};

std::optional<Registration> FindRegistration() {
  const struct {
    LibraryEdition edition;
    const char16_t* key;
  } candidates[] = {{LibraryEdition::Personal, kPersonalRegistrationKey}, {LibraryEdition::Ent, kEntRegistrationKey}};
  for (const auto& candidate : candidates) {
    const std::unique_ptr<platform::RegistryKey> key = platform::RegistryKey::Open(
        platform::RegistryHive::LocalMachine, candidate.key, platform::RegistryAccess::Read);
    if (key) return Registration{candidate.edition, key->QueryString(kRegistrationPathValue)};
  }
  return std::nullopt;
}

}  // namespace

LibraryLocation LocateLibrary(const std::vector<std::u16string>& configuredLinkFolders) {
  LibraryLocation location;
  const std::optional<Registration> registration = FindRegistration();
  if (!registration) {
    location.status = LibraryStatus::NotInstalled;
    return location;
  }
  location.edition = registration->edition;
  const bool personal = location.edition == LibraryEdition::Personal;

  // A registration without a usable "Path" names no installation folder. The
  // settings file is then taken as missing rather than looked for at the top
  // of the file system, where the separator alone would point.
  if (!registration->path || registration->path->empty()) {
    location.status = LibraryStatus::SettingsFileMissing;
    return location;
  }
  location.installFolder = platform::WithTrailingSeparator(*registration->path);
  location.settingsFile = location.installFolder + (personal ? kPersonalSettingsFileName : kEntSettingsFileName);
  if (!platform::PathExists(location.settingsFile)) {
    location.status = LibraryStatus::SettingsFileMissing;
    return location;
  }

  if (personal) {
    // The announced names count the roots from 1, by position in the list.
    for (std::size_t i = 0; i < configuredLinkFolders.size(); ++i) {
      location.roots.push_back({platform::WithTrailingSeparator(configuredLinkFolders[i]), kPersonalRootName,
                                kPersonalRootName + platform::ToU16(static_cast<long long>(i + 1))});
    }
  } else {
    // "None" (the default) is kept as it is: a relative folder that normally
    // holds no index, so that the scan ends at the root.
    const platform::ProfileReader settings(location.settingsFile);
    if (settings.Unreadable()) {
      location.status = LibraryStatus::SettingsFileUnreadable;
      return location;
    }
    const std::u16string dataFolder = settings.ReadString(u"Common", u"DataFolder", u"None", kDataFolderCapacity);
    location.roots.push_back({platform::WithTrailingSeparator(dataFolder), kEntRootName, kEntRootName});
  }
  location.status = LibraryStatus::Found;
  return location;
}

}  // namespace velmor::catalog
