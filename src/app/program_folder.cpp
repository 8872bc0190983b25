#include "app/program_folder.h"

#include "platform/files.h"
#include "platform/text.h"

namespace velmor {
namespace {

bool IsDriveDesignator(std::u16string_view q) {
#ifdef _WIN32
  return q.size() == 2 && q[1] == u':';
#else
  (void)q;
  return false;  // POSIX paths have no drives
#endif
}

}  // namespace

std::u16string FolderOfExecutable(const std::u16string& executablePath) {
#ifdef _WIN32
  // The path splits as _wsplitpath splits it: either slash ends the folder.
  const std::size_t last = executablePath.find_last_of(u"\\/");
  if (last == std::u16string::npos) {
    // Only a drive ("D:manager.exe") or a bare name: the drive, if any.
    return executablePath.size() >= 2 && executablePath[1] == u':' ? executablePath.substr(0, 2) + u"\\" : u"\\";
  }
#else
  const std::size_t last = executablePath.rfind(kPathSeparator);
  if (last == std::u16string::npos) return std::u16string(1, kPathSeparator);
#endif
  return executablePath.substr(0, last + 1);
}

std::u16string ProgramFolder() { return FolderOfExecutable(platform::ExecutablePath()); }

bool EnsureFolder(const std::u16string& path) {
  if (platform::PathExists(path)) return true;
  std::u16string p = path;
  while (!p.empty() && p.back() == kPathSeparator) p.pop_back();
  p += kPathSeparator;
  bool result = false;
  for (std::size_t pos = 1; pos < p.size(); ++pos) {
    if (p[pos] != kPathSeparator) continue;
    const std::u16string q = p.substr(0, pos);
    if (!platform::PathExists(q) && !IsDriveDesignator(q)) result = platform::CreateFolder(q);
  }
  return result;
}

}  // namespace velmor
