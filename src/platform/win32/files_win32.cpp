/*
 * Passes UTF-16 paths to and from the wide Win32 calls, reporting failure as false or an empty
 * string.
 */
#include <windows.h>

#include <vector>

#include "platform/files.h"

namespace velmor::platform {

bool PathExists(const std::u16string& path) {
  if (path.empty() || path.size() >= kMaxPath) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(reinterpret_cast<const wchar_t*>(path.c_str()), GetFileExInfoStandard, &data) !=
         FALSE;
}

bool CreateFolder(const std::u16string& path) {
  return CreateDirectoryW(reinterpret_cast<const wchar_t*>(path.c_str()), nullptr) != FALSE;
}

std::u16string ExecutablePath() {
  // Start at MAX_PATH and grow: a truncated path would name the wrong folder.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + n);
    // Doubling from 260 gives 520, 1040 and so on up to 33280, the first size past 32768; a path
    // that still does not fit there comes back empty.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::u16string CurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::vector<wchar_t> buffer(needed);
  const DWORD n = GetCurrentDirectoryW(needed, buffer.data());
  // On success n leaves out the terminator that needed counts, so n >= needed means the directory
  // changed to a longer one between the calls.
  if (n == 0 || n >= needed) return {};
  return std::u16string(buffer.begin(), buffer.begin() + n);
}

}  // namespace velmor::platform
