// Folder entries on Windows. A reparse point (a symbolic link, a junction)
// is never entered nor removed: DeleteFileW and RemoveDirectoryW would take
// the link itself, but it is not ours to take.
#include <windows.h>

#include "platform/file_system.h"
#include "platform/folder_contents.h"
#include "platform/win32/wide.h"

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

// Whether the path names a folder that is no reparse point.
bool IsRealFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

EntryKind KindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Other;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  return EntryKind::File;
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
  const std::u16string base = WithoutTrailingSeparators(folder);
  if (!IsRealFolder(base)) return false;
  const std::u16string path = base + u"\\" + std::u16string(name);
  const DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
  }
  if (KindOf(attributes) != EntryKind::File) return false;
  return DeleteFileW(Wide(path)) != FALSE || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool RemoveEmptyFolder(const std::u16string& folder) {
  if (folder.empty() || folder.find(u'\0') != std::u16string::npos) return false;
  const std::u16string path = WithoutTrailingSeparators(folder);
  return IsRealFolder(path) && RemoveDirectoryW(Wide(path)) != FALSE;
}

}  // namespace velmor::platform
