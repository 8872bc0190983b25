#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace velmor::platform {

bool PathExists(const std::u16string& path) {
  if (path.empty() || path.size() >= kMaxPath) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data) != FALSE;
}

FileAccess ProbeFile(const std::u16string& path) {
  if (path.empty() || path.size() >= kMaxPath || path.find(u'\0') != std::u16string::npos) return FileAccess::Absent;
  // The sharing that other readers use, so that a file another program has
  // open the ordinary way still reads. A folder does not open this way.
  const UniqueHandle file(CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    const auto isAbsence = [](DWORD error) {
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
             error == ERROR_FILENAME_EXCED_RANGE;
    };
    if (isAbsence(GetLastError())) return FileAccess::Absent;
    // An open that failed for want of memory or handles may not have looked
    // at the path at all: the attributes say whether anything is there.
    WIN32_FILE_ATTRIBUTE_DATA data;
    const bool absent =
        GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data) == FALSE && isAbsence(GetLastError());
    return absent ? FileAccess::Absent : FileAccess::Unreadable;
  }
  // A device name (NUL, CON, COM1) opens too, but is no file.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileAccess::Unreadable;
  }
  char first[64];
  DWORD read = 0;
  return ReadFile(file.Get(), first, sizeof first, &read, nullptr) ? FileAccess::Readable : FileAccess::Unreadable;
}

std::optional<FileFacts> RegularFileFacts(const std::u16string& path) {
  if (path.empty() || path.size() >= kMaxPath || path.find(u'\0') != std::u16string::npos) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data) == FALSE ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return std::nullopt;
  }
  // FILETIME counts 100 ns intervals from 1601; 1970 is this many of them later.
  constexpr std::int64_t kIntervalsTo1970 = 116'444'736'000'000'000;
  const std::int64_t intervals = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
  FileFacts facts;
  facts.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  facts.modifiedUnixNanoseconds = (intervals - kIntervalsTo1970) * 100;
  return facts;
}

bool SameEntryName(std::u16string_view a, std::u16string_view b) {
  const auto trimmed = [](std::u16string_view name) {
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.remove_suffix(1);
    return name;
  };
  a = trimmed(a);
  b = trimmed(b);
  return CompareStringOrdinal(WideData(a), static_cast<int>(a.size()), WideData(b), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool CreateFolder(const std::u16string& path) { return CreateDirectoryW(Wide(path), nullptr) != FALSE; }

std::u16string ExecutablePath() {
  // Start at MAX_PATH and grow: a truncated path would name the wrong folder.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + n);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::u16string ProgramDataFolder() { return FolderOfPath(ExecutablePath()); }

std::u16string CurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::vector<wchar_t> buffer(needed);
  const DWORD n = GetCurrentDirectoryW(needed, buffer.data());
  if (n == 0 || n >= needed) return {};
  return std::u16string(buffer.begin(), buffer.begin() + n);
}

std::u16string ExecutableBaseName() {
  std::u16string name = ExecutablePath();
  const std::size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.erase(dot);
  return name;
}

std::u16string FolderOfPath(const std::u16string& filePath) {
  // The path splits as _wsplitpath splits it: either slash ends the folder.
  const std::size_t last = filePath.find_last_of(u"\\/");
  if (last == std::u16string::npos) {
    // Only a drive ("D:manager.exe") or a bare name: the drive, if any.
    return IsDriveDesignator(std::u16string_view(filePath).substr(0, 2)) ? filePath.substr(0, 2) + u"\\" : u"\\";
  }
  return filePath.substr(0, last + 1);
}

bool IsDriveDesignator(std::u16string_view path) { return path.size() == 2 && path[1] == u':'; }

namespace {

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

bool IsDeviceName(std::u16string_view name) {
  // The name before its first dot, without trailing blanks, is what Windows
  // compares; trailing dots and blanks of the whole name are dropped first.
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

}  // namespace velmor::platform
