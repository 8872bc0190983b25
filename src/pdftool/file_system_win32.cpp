#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <vector>

#include "pdftool/file_system.h"
#include "platform/text.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace velmor::pdftool {
namespace {

using velmor::platform::FromUtf8;
using velmor::platform::UniqueHandle;
using velmor::platform::Wide;

// Renames the file at from to the name to, replacing what is there, with
// POSIX semantics: the name moves at once even while another handle holds the
// old file open (with FILE_SHARE_DELETE), and that handle goes on reading the
// old file whole. Windows 10 1607 and later on NTFS; false where the system or
// the file system lacks it. The SDK names for Windows 10 are spelt out here,
// as the build targets older systems too.
bool RenameWithPosixSemantics(const std::u16string& from, const std::u16string& to) {
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceIfExists = 0x1;
  constexpr DWORD kPosixSemantics = 0x2;
  struct RenameInfoEx {
    DWORD flags;
    HANDLE rootDirectory;
    DWORD fileNameLength;  // in bytes, without the terminating zero
    WCHAR fileName[1];
  };
  const UniqueHandle file(CreateFileW(Wide(from), DELETE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + to.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kReplaceIfExists | kPosixSemantics;
  info->rootDirectory = nullptr;
  info->fileNameLength = static_cast<DWORD>(to.size() * sizeof(WCHAR));
  std::copy(to.begin(), to.end(), info->fileName);
  info->fileName[to.size()] = L'\0';
  return SetFileInformationByHandle(file.Get(), kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

}  // namespace

bool MoveIntoPlace(const std::string& utf8From, const std::string& utf8To) {
  const std::u16string from = platform::FromUtf8(utf8From);
  const std::u16string to = platform::FromUtf8(utf8To);
  if (RenameWithPosixSemantics(from, to)) return true;
  if (MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING) != FALSE) return true;
  // Without POSIX semantics (older systems, wine) no file can replace one that
  // a reader holds open. But the reader shares deletion, so the old file can
  // move aside under a name of its own, still open and whole for the reader,
  // and the new file takes the free name. The old file is then deleted, which
  // takes effect when the reader closes it.
  const DWORD attributes = GetFileAttributesW(Wide(to));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::u16string aside = to + u"." + velmor::platform::ToU16(GetCurrentProcessId()) + u"-" +
                                 velmor::platform::ToU16(++counter) + u".old";
    if (MoveFileExW(Wide(to), Wide(aside), 0) == FALSE) {
      if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    if (MoveFileExW(Wide(from), Wide(to), 0) == FALSE) {
      MoveFileExW(Wide(aside), Wide(to), 0);  // the old file back in its place
      return false;
    }
    DeleteFileW(Wide(aside));
    return true;
  }
  return false;
}

std::FILE* CreateNewFile(const std::string& utf8Path) {
  const std::u16string path = platform::FromUtf8(utf8Path);
  // A link is deleted itself, not its target.
  DeleteFileW(Wide(path));
  UniqueHandle handle(CreateFileW(Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.Get()), _O_WRONLY | _O_BINARY);
  if (fd == -1) return nullptr;
  // The descriptor owns the handle now.
  handle.Release();
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

void RemoveFile(const std::string& utf8Path) { DeleteFileW(Wide(platform::FromUtf8(utf8Path))); }

}  // namespace velmor::pdftool
