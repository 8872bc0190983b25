// Folder entries on Windows. A reparse point (a symbolic link, a junction)
// is never entered nor removed: it is not ours to take.
//
// A removal works through handles, as the POSIX side works through a
// directory descriptor: the folder is opened as itself (a reparse point at
// its name is opened, not followed, and then refused), the entry is opened
// relative to that handle, looked at, and deleted through its own handle.
// Looking the path up once for the check and again for DeleteFileW would let
// a junction swapped in between send the removal to its target. The name is
// the entry's long name: the file that the open reached must be the one the
// folder lists under that name, never another by its 8.3 short name.
#include <windows.h>
#include <winternl.h>

#include <optional>

#include "platform/file_system.h"
#include "platform/folder_contents.h"
#include "platform/win32/file_disposition.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

// Exported by ntdll since Windows NT; the SDK's winternl.h does not declare it.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PIO_APC_ROUTINE apcRoutine,
                                               PVOID apcContext, PIO_STATUS_BLOCK status, PVOID information,
                                               ULONG length, FILE_INFORMATION_CLASS informationClass,
                                               BOOLEAN singleEntry, PUNICODE_STRING mask, BOOLEAN restart);

namespace velmor::platform {
namespace {

bool IsPlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." &&
         name.find_first_of(std::u16string_view(u"/\\:\0", 4)) == std::u16string_view::npos && !IsDeviceName(name);
}

std::u16string WithoutTrailingSeparators(std::u16string folder) {
  while (folder.size() > 1 && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  return folder;
}

EntryKind KindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Other;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  return EntryKind::File;
}

EntryKind KindOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileInformationByHandle(handle, &information) ? KindOf(information.dwFileAttributes) : EntryKind::Other;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);

// Whether the name shows a folder that is no reparse point. Wine opens what
// a symbolic link of the system below points to even when asked to open the
// link itself, but reports the link as a reparse point when asked by name:
// the name is asked too, so that wine refuses such a link as well (there a
// swap between the two remains possible; on Windows the handle decides).
bool NamedAsRealFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && KindOf(attributes) == EntryKind::Folder;
}

// The folder at path itself, when it is a folder and no reparse point (the
// folders on the way to it may be links: only its own name is not followed).
UniqueHandle OpenRealFolder(const std::u16string& path, DWORD access) {
  UniqueHandle folder(CreateFileW(Wide(path), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.Valid() || KindOf(folder.Get()) != EntryKind::Folder || !NamedAsRealFolder(path)) return {};
  return folder;
}

// The file id of the entry whose own (long) name is name, looked up in the
// folder's listing; nothing when the name is not one of the folder's long
// names. Windows resolves a name in an open against 8.3 short names too, so
// "REPORT~1.XLS", a name a client may well choose, can open the user's
// "Report 2024.xlsx": what was opened must be what carries the name.
std::optional<LARGE_INTEGER> IdOfLongName(HANDLE folder, std::u16string_view name) {
  UNICODE_STRING mask{};
  mask.Buffer = const_cast<wchar_t*>(WideData(name));
  mask.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  mask.MaximumLength = mask.Length;
  // Room for one entry of a name longer than any file system keeps (255).
  alignas(FILE_ID_BOTH_DIR_INFO) unsigned char buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + 1024 * sizeof(wchar_t)];
  IO_STATUS_BLOCK status{};
  if (!NT_SUCCESS(NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &status, buffer, sizeof buffer,
                                       FileIdBothDirectoryInformation, TRUE, &mask, TRUE))) {
    return std::nullopt;
  }
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
  const int length = static_cast<int>(entry->FileNameLength / sizeof(wchar_t));
  // A mask with no wildcard in it matches the short names as well: the
  // entry found must carry the name as its own.
  if (CompareStringOrdinal(entry->FileName, length, WideData(name), static_cast<int>(name.size()), TRUE) !=
      CSTR_EQUAL) {
    return std::nullopt;
  }
  return entry->FileId;
}

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (Valid()) FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::optional<std::vector<FolderEntry>> ListFolder(const std::u16string& folder) {
  if (folder.empty() || folder.find(u'\0') != std::u16string::npos) return std::nullopt;
  const std::u16string pattern = WithoutTrailingSeparators(folder) + u"\\*";
  WIN32_FIND_DATAW data;
  const FindHandle find(FindFirstFileExW(Wide(pattern), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!find.Valid()) return std::nullopt;
  std::vector<FolderEntry> entries;
  do {
    const std::u16string name = FromWide(data.cFileName);
    if (name == u"." || name == u"..") continue;
    const std::int64_t modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    entries.push_back({name, KindOf(data.dwFileAttributes), modified});
  } while (FindNextFileW(find.Get(), &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return entries;
}

bool RemoveFileIn(const std::u16string& folder, std::u16string_view name) {
  if (folder.empty() || folder.find(u'\0') != std::u16string::npos || !IsPlainName(name)) return false;
  const UniqueHandle base = OpenRealFolder(WithoutTrailingSeparators(folder), FILE_LIST_DIRECTORY | FILE_TRAVERSE);
  if (!base.Valid()) return false;
  // The entry by its name in that folder, whatever has become of the path
  // since; a reparse point is opened as itself.
  UNICODE_STRING entryName{};
  entryName.Buffer = const_cast<wchar_t*>(WideData(name));
  entryName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  entryName.MaximumLength = entryName.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &entryName, OBJ_CASE_INSENSITIVE, base.Get(), nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE opened = nullptr;
  const NTSTATUS result = NtCreateFile(
      &opened, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &status, nullptr, 0, kShareAll, FILE_OPEN,
      FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result == kStatusObjectNameNotFound) return true;  // nothing there to remove
  if (!NT_SUCCESS(result)) return false;
  const UniqueHandle entry(opened);
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(entry.Get(), &information) ||
      KindOf(information.dwFileAttributes) != EntryKind::File) {
    return false;
  }
  // Only the file whose long name this is: a name that reached another file
  // by its short name is refused, not taken as absent. A file system that
  // lists no file ids (some network shares) has the name's match alone.
  const std::optional<LARGE_INTEGER> named = IdOfLongName(base.Get(), name);
  if (!named) return false;
  if (named->QuadPart != 0 && (static_cast<DWORD>(named->HighPart) != information.nFileIndexHigh ||
                               named->LowPart != information.nFileIndexLow)) {
    return false;
  }
  return DeleteThrough(entry.Get());
}

bool RemoveEmptyFolder(const std::u16string& folder) {
  if (folder.empty() || folder.find(u'\0') != std::u16string::npos) return false;
  UniqueHandle opened = OpenRealFolder(WithoutTrailingSeparators(folder), DELETE);
  // The folder goes when the handle closes, which Close reports.
  return opened.Valid() && DeleteThrough(opened.Get()) && opened.Close();
}

}  // namespace velmor::platform
