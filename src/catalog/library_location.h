// Finding the library application: which edition is installed, where its
// settings file is, and which folders hold the documents to scan. Looked up
// anew at every catalog scan, so an installation or settings change counts
// from the next scan on.
#pragma once

#include <string>
#include <vector>

namespace velmor::catalog {

enum class LibraryEdition { Personal, Ent };

enum class LibraryStatus {
  Found,
  NotInstalled,
  SettingsFileMissing,
  // The settings file is there but could not be read (Ent edition, whose
  // data folder it names): any root taken from it would be a wrong one.
  SettingsFileUnreadable
};

// One folder from which the scan starts.
struct LibraryRoot {
  std::u16string folder;        // ends in the path separator
  std::u16string recordName;    // name of the link-folder record the scan makes
  std::u16string announceName;  // what the client is told on reaching it
  bool operator==(const LibraryRoot&) const = default;
};

struct LibraryLocation {
  LibraryStatus status = LibraryStatus::NotInstalled;
  LibraryEdition edition = LibraryEdition::Personal;  // meaningless when NotInstalled
  std::u16string installFolder;                       // ends in the path separator
  std::u16string settingsFile;
  std::vector<LibraryRoot> roots;  // only when Found
};

// The App Paths registrations, under the local-machine hive. Registry paths
// always use "\", whatever the file system's separator.
inline constexpr char16_t kPersonalRegistrationKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SorelPersonaltarvo.exe";
inline constexpr char16_t kEntRegistrationKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SorelENT.exe";
inline constexpr char16_t kRegistrationPathValue[] = u"Path";

inline constexpr char16_t kPersonalSettingsFileName[] = u"SorelPersonal.ini";
inline constexpr char16_t kEntSettingsFileName[] = u"SorelLib.ini";

inline constexpr char16_t kPersonalRootName[] = u"リンクフォルダ";
inline constexpr char16_t kEntRootName[] = u"ドキュメントルート";

// configuredLinkFolders: the link folders of this program's own settings, in
// key order (the roots of the Personal edition). Reads the registry, tests
// for the settings file and, for the Ent edition, reads its data folder.
// When both editions are registered, the Personal one is used.
LibraryLocation LocateLibrary(const std::vector<std::u16string>& configuredLinkFolders);

}  // namespace velmor::catalog
