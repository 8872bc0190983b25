#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <vector>

#include "pdftool/file_system.h"
#include "platform/text.h"

namespace pdftool {
namespace {

std::u16string Wide(const std::string& utf8) { return velmor::FromUtf8(utf8); }
const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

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
  const HANDLE file = CreateFileW(W(from), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + to.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kReplaceIfExists | kPosixSemantics;
  info->rootDirectory = nullptr;
  info->fileNameLength = static_cast<DWORD>(to.size() * sizeof(WCHAR));
  std::copy(to.begin(), to.end(), info->fileName);
  info->fileName[to.size()] = L'\0';
  const bool renamed =
      SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != FALSE;
  CloseHandle(file);
  return renamed;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& utf8Path) {
  HANDLE file = CreateFileW(W(Wide(utf8Path)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  std::vector<char> buffer(65536);
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    content.append(buffer.data(), read);
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return content;
}

bool MoveIntoPlace(const std::string& utf8From, const std::string& utf8To) {
  const std::u16string from = Wide(utf8From);
  const std::u16string to = Wide(utf8To);
  if (RenameWithPosixSemantics(from, to)) return true;
  if (MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING) != FALSE) return true;
  // Without POSIX semantics (older systems, wine) no file can replace one that
  // a reader holds open. But the reader shares deletion, so the old file can
  // move aside under a name of its own, still open and whole for the reader,
  // and the new file takes the free name. The old file is then deleted, which
  // takes effect when the reader closes it.
  const DWORD attributes = GetFileAttributesW(W(to));
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::u16string aside = to + u"." + velmor::ToU16(GetCurrentProcessId()) + u"-" + velmor::ToU16(++counter) +
                                 u".old";
    if (MoveFileExW(W(to), W(aside), 0) == FALSE) {
      if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    if (MoveFileExW(W(from), W(to), 0) == FALSE) {
      MoveFileExW(W(aside), W(to), 0);  // the old file back in its place
      return false;
    }
    DeleteFileW(W(aside));
    return true;
  }
  return false;
}

std::FILE* CreateNewFile(const std::string& utf8Path) {
  const std::u16string path = Wide(utf8Path);
  // A link is deleted itself, not its target.
  DeleteFileW(W(path));
  const HANDLE handle = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

void RemoveFile(const std::string& utf8Path) { DeleteFileW(W(Wide(utf8Path))); }

}  // namespace pdftool
