// Removal on Windows takes exactly the name it is given, never another file
// by its 8.3 short name nor a read-only one, and frees the name at once where
// the system allows it: the uninstaller's plug-in as well as the server's own
// pruning.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/folder_contents.h"
#include "platform/text.h"
#include "platform/win32/file_disposition.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "support/temp_folder.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

UniqueHandle Open(const std::u16string& path, DWORD access) {
  return UniqueHandle(CreateFileW(Wide(path), access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
}

// Whether a new file can be made under the name now (and is, then closed).
bool NameIsFree(const std::u16string& path) {
  UniqueHandle made(CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  return made.Valid();
}

// The long names in the folder (an open by name would also reach a file by
// its short name: a name can "exist" that no file carries).
std::set<std::u16string> LongNames(const TempFolder& folder) {
  std::set<std::u16string> names;
  for (const FolderEntry& entry : ListFolder(folder.Text()).value_or(std::vector<FolderEntry>{})) {
    names.insert(entry.name);
  }
  return names;
}

std::u16string ShortNameOf(const std::u16string& path) {
  wchar_t shortPath[MAX_PATH];
  const DWORD length = GetShortPathNameW(Wide(path), shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return fs::path(std::wstring(shortPath, length)).filename().u16string();
}

// A catalog of one link folder begins so (the count, then the text marker).
const std::string kCatalogBytes("\1\0\0\0\xFF\xFE\xFF", 7);
const std::string kUsersBytes = "the user's report";

// The folder holds the user's "Report 2024.xlsx" and, under the user file's
// short name as its own long name, a catalog file: a client may choose any
// name. Windows gives a short name to one of them only (its ~1 is then the
// catalog's name and the user's file is ~2); wine keeps both names apart, as
// the file system below knows no short names. Empty when the system gives the
// user's file no short name.
std::u16string CatalogUnderUsersShortName(const TempFolder& folder) {
  // Made first to learn its short name, made again after the catalog file:
  // an open by a short name reaches the file that carries it.
  const std::u16string users = folder.WriteFile(u"Report 2024.xlsx", kUsersBytes);
  const std::u16string shortName = ShortNameOf(users);
  if (shortName.empty() || shortName == u"Report 2024.xlsx") return {};
  fs::remove(fs::path(users));
  folder.WriteFile(shortName, kCatalogBytes);
  folder.WriteFile(u"Report 2024.xlsx", kUsersBytes);
  return shortName;
}

TEST(FolderRemovalWin32, ANameThatIsAnotherFilesShortNameNeverTakesThatFile) {
  TempFolder folder;
  const std::u16string catalog = CatalogUnderUsersShortName(folder);
  if (catalog.empty()) GTEST_SKIP() << "this file system gives no short names";
  // The catalog file goes by its own name; the user's file stays.
  EXPECT_TRUE(RemoveFileIn(folder.Text(), catalog));
  EXPECT_EQ(LongNames(folder), std::set<std::u16string>{u"Report 2024.xlsx"});
  EXPECT_EQ(folder.ReadFile(u"Report 2024.xlsx"), kUsersBytes);
  // Now the name leads to the user's file alone, by its short name: refused.
  // (Under wine the name is still the user file's short name; on Windows the
  // user's file took ~2, and then nothing answers to the name: nothing to do.)
  const bool stillShort = ShortNameOf(folder.Text(u"Report 2024.xlsx")) == catalog;
  EXPECT_EQ(RemoveFileIn(folder.Text(), catalog), !stillShort);
  EXPECT_EQ(folder.ReadFile(u"Report 2024.xlsx"), kUsersBytes);
  // Its short name given directly, in any case: the long name is the name.
  const std::u16string shortName = ShortNameOf(folder.Text(u"Report 2024.xlsx"));
  ASSERT_FALSE(shortName.empty());
  EXPECT_FALSE(RemoveFileIn(folder.Text(), shortName));
  EXPECT_EQ(folder.ReadFile(u"Report 2024.xlsx"), kUsersBytes);
  // Names compare without regard to case, as Windows compares them.
  EXPECT_TRUE(RemoveFileIn(folder.Text(), u"REPORT 2024.XLSX"));
  EXPECT_EQ(LongNames(folder), std::set<std::u16string>{});
}

TEST(FolderRemovalWin32, AReadOnlyFileStays) {
  TempFolder folder;
  const std::u16string path = folder.WriteFile(u"catalog", kCatalogBytes);
  ASSERT_TRUE(SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(RemoveFileIn(folder.Text(), u"catalog"));
  EXPECT_EQ(folder.ReadFile(u"catalog"), kCatalogBytes);
  EXPECT_EQ(GetFileAttributesW(Wide(path)) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_NORMAL);
}

// What a stand-in for the system was asked, and how it answers the newer
// request (0: it accepts it) and the older one.
struct Recorded {
  FILE_INFO_BY_HANDLE_CLASS request;
  DWORD flags;  // of the newer request; the DeleteFile byte of the older one
};
std::vector<Recorded> recorded;
DWORD newerAnswer = 0;
DWORD olderAnswer = 0;

BOOL WINAPI StandInSystem(HANDLE, FILE_INFO_BY_HANDLE_CLASS request, LPVOID information, DWORD size) {
  if (request == kFileDispositionInfoEx) {
    EXPECT_EQ(size, sizeof(DWORD));
    recorded.push_back({request, *static_cast<const DWORD*>(information)});
    SetLastError(newerAnswer);
    return newerAnswer == 0;
  }
  EXPECT_EQ(size, sizeof(FILE_DISPOSITION_INFO));
  recorded.push_back({request, static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile});
  SetLastError(olderAnswer);
  return olderAnswer == 0;
}

TEST(FolderRemovalWin32, TheOlderRequestOnlyWhereTheNewerIsUnknown) {
  constexpr DWORD kPosixDelete = kDispositionDelete | kDispositionPosixSemantics;
  struct Case {
    const char* what;
    DWORD newer, older;
    bool olderAsked, deleted;
  };
  const Case cases[] = {
      {"accepted", 0, 0, false, true},
      {"unknown to the system", ERROR_INVALID_PARAMETER, 0, true, true},
      {"unknown to the file system", ERROR_NOT_SUPPORTED, 0, true, true},
      {"unknown to the driver", ERROR_INVALID_FUNCTION, 0, true, true},
      {"older request refused as well", ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED, true, false},
      {"read-only file", ERROR_ACCESS_DENIED, 0, false, false},
      {"folder not empty", ERROR_DIR_NOT_EMPTY, 0, false, false},
  };
  for (const Case& c : cases) {
    recorded.clear();
    newerAnswer = c.newer;
    olderAnswer = c.older;
    EXPECT_EQ(DeleteThrough(INVALID_HANDLE_VALUE, StandInSystem), c.deleted) << c.what;
    ASSERT_EQ(recorded.size(), c.olderAsked ? 2u : 1u) << c.what;
    // Exactly these flags: never the one that ignores the read-only attribute.
    EXPECT_EQ(recorded[0].request, kFileDispositionInfoEx) << c.what;
    EXPECT_EQ(recorded[0].flags, kPosixDelete) << c.what;
    if (c.olderAsked) {
      EXPECT_EQ(recorded[1].request, FileDispositionInfo) << c.what;
      EXPECT_EQ(recorded[1].flags, static_cast<DWORD>(TRUE)) << c.what;
    }
  }
}

// The system's own answer to the older request, for a system that does not
// know the newer one.
BOOL WINAPI SystemWithoutPosixDeletion(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS request, LPVOID information,
                                       DWORD size) {
  if (request == kFileDispositionInfoEx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetFileInformationByHandle(handle, request, information, size);
}

// Whether this system deletes with POSIX semantics (Windows 10 1607 and later
// on NTFS do; wine 8 refuses the request as an invalid parameter).
bool SystemDeletesPosixStyle(const TempFolder& folder) {
  const std::u16string probe = folder.WriteFile(u"probe", "p");
  const UniqueHandle handle = Open(probe, DELETE);
  DWORD flags = kDispositionDelete | kDispositionPosixSemantics;
  const bool posix = SetFileInformationByHandle(handle.Get(), kFileDispositionInfoEx, &flags, sizeof flags) != FALSE;
  if (!posix) DeleteThrough(handle.Get());
  return posix;
}

// A combine puts its new temp.pdf in place of the one an earlier removal took,
// while a scanner still holds that one open.
TEST(FolderRemovalWin32, ARemovedNameIsFreeAtOnceWhereTheSystemAllows) {
  TempFolder folder;
  const bool posix = SystemDeletesPosixStyle(folder);
  std::cout << "[          ] this system deletes " << (posix ? "with" : "without") << " POSIX semantics\n";
  enum class Through { FolderRemoval, TheSystem, ASystemWithoutIt };
  struct Case {
    const char* what;
    Through through;
    bool freeAtOnce;
  };
  const Case cases[] = {
      {"the folder removal", Through::FolderRemoval, posix},
      {"the system as it is", Through::TheSystem, posix},
      {"a system without POSIX deletion", Through::ASystemWithoutIt, false},
  };
  for (const Case& c : cases) {
    const std::u16string path = folder.WriteFile(u"temp.pdf", "%PDF-1.4 old");
    UniqueHandle scanner = Open(path, GENERIC_READ);
    ASSERT_TRUE(scanner.Valid()) << c.what;
    if (c.through == Through::FolderRemoval) {
      EXPECT_TRUE(RemoveFileIn(folder.Text(), u"temp.pdf")) << c.what;
    } else {
      const UniqueHandle entry = Open(path, DELETE);
      EXPECT_TRUE(DeleteThrough(
          entry.Get(), c.through == Through::TheSystem ? SetFileInformationByHandle : SystemWithoutPosixDeletion))
          << c.what;
    }
    EXPECT_EQ(NameIsFree(path), c.freeAtOnce) << c.what;
    // The scanner still reads what it opened.
    char bytes[16] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(scanner.Get(), bytes, sizeof bytes, &read, nullptr)) << c.what;
    EXPECT_EQ(std::string(bytes, read), "%PDF-1.4 old") << c.what;
    scanner.Reset();
    // Once the last handle is gone the name is free in either way.
    if (!c.freeAtOnce) {
      EXPECT_TRUE(NameIsFree(path)) << c.what;
    }
    fs::remove(fs::path(path));
  }
}

TEST(FolderRemovalWin32, AnEmptyFolderHeldOpenGoesAsWell) {
  TempFolder folder;
  fs::create_directory(folder.Path() / "working");
  UniqueHandle watcher(CreateFileW(Wide(folder.Text(u"working")), FILE_LIST_DIRECTORY, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(watcher.Valid());
  EXPECT_TRUE(RemoveEmptyFolder(folder.Text(u"working")));
  watcher.Reset();
  EXPECT_FALSE(fs::exists(folder.Path() / "working"));
}

// The uninstaller's plug-in, called as NSIS calls it: the arguments on NSIS's
// stack, the first on top, and the answer pushed in their place.
struct StackItem {
  StackItem* next;
  wchar_t text[1];
};
using PluginFunction = void(__cdecl*)(HWND, int, wchar_t*, StackItem**, void*);
constexpr int kStringSize = 1024;

void PushItem(StackItem** top, const std::u16string& text) {
  auto* item = static_cast<StackItem*>(GlobalAlloc(GPTR, sizeof(StackItem) + kStringSize * sizeof(wchar_t)));
  ASSERT_NE(item, nullptr);
  lstrcpynW(item->text, Wide(text), kStringSize);
  item->next = *top;
  *top = item;
}

std::optional<std::u16string> PopItem(StackItem** top) {
  StackItem* item = *top;
  if (item == nullptr) return std::nullopt;
  std::u16string text = FromWide(item->text);
  *top = item->next;
  GlobalFree(item);
  return text;
}

// Calls the plug-in's function with the arguments; its answer, when it left
// exactly one on an otherwise empty stack.
std::optional<std::u16string> CallPlugin(PluginFunction function, const std::vector<std::u16string>& arguments) {
  StackItem* top = nullptr;
  for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) PushItem(&top, *argument);
  wchar_t variables[kStringSize * 25] = {};
  function(nullptr, kStringSize, variables, &top, nullptr);
  std::optional<std::u16string> answer = PopItem(&top);
  const bool alone = top == nullptr;
  while (PopItem(&top)) {
  }
  return alone ? answer : std::nullopt;
}

class Plugin {
 public:
  Plugin() : module_(LoadLibraryW(L"VelmorUninstall.dll")) {}
  ~Plugin() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  PluginFunction Function(const char* name) const {
    if (module_ == nullptr) return nullptr;
    // Through the generic function type, as GetProcAddress's answer must be.
    return reinterpret_cast<PluginFunction>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

TEST(UninstallPlugin, RemovesByExactNameWhatTheFolderRemovalWould) {
  const Plugin plugin;
  const PluginFunction removeFileIn = plugin.Function("RemoveFileIn");
  const PluginFunction removeEmptyFolder = plugin.Function("RemoveEmptyFolder");
  ASSERT_NE(removeFileIn, nullptr) << "VelmorUninstall.dll beside the test program";
  ASSERT_NE(removeEmptyFolder, nullptr);

  TempFolder folder;
  const std::u16string catalog = CatalogUnderUsersShortName(folder);
  const std::u16string readOnly = folder.WriteFile(u"read-only catalog", kCatalogBytes);
  ASSERT_TRUE(SetFileAttributesW(Wide(readOnly), FILE_ATTRIBUTE_READONLY));
  const std::u16string usersShortName = ShortNameOf(folder.Text(u"Report 2024.xlsx"));

  struct Case {
    std::u16string name;
    std::u16string answer;
  };
  std::vector<Case> cases = {{u"read-only catalog", u"0"}, {u"absent", u"1"}, {u"", u"0"}};
  if (!catalog.empty()) cases.push_back({catalog, u"1"});
  if (!usersShortName.empty() && usersShortName != u"Report 2024.xlsx") cases.push_back({usersShortName, u"0"});
  for (const Case& c : cases) {
    EXPECT_EQ(CallPlugin(removeFileIn, {folder.Text(), c.name}), c.answer) << ToUtf8(c.name);
  }
  EXPECT_EQ(folder.ReadFile(u"Report 2024.xlsx"), kUsersBytes);
  EXPECT_EQ(folder.ReadFile(u"read-only catalog"), kCatalogBytes);
  EXPECT_EQ(LongNames(folder), (std::set<std::u16string>{u"Report 2024.xlsx", u"read-only catalog"}));
  // Too few arguments: refused, and nothing more taken off the stack.
  EXPECT_EQ(CallPlugin(removeFileIn, {folder.Text()}), u"0");

  // A folder only when empty.
  EXPECT_EQ(CallPlugin(removeEmptyFolder, {folder.Text()}), u"0");
  SetFileAttributesW(Wide(readOnly), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(CallPlugin(removeFileIn, {folder.Text(), u"read-only catalog"}), u"1");
  EXPECT_EQ(CallPlugin(removeFileIn, {folder.Text(), u"Report 2024.xlsx"}), u"1");
  EXPECT_EQ(CallPlugin(removeEmptyFolder, {folder.Text()}), u"1");
  EXPECT_FALSE(fs::exists(folder.Path()));
}

}  // namespace
}  // namespace velmor::platform
