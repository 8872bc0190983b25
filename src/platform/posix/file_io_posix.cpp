#include "platform/file_io.h"

#include "platform/posix/posix_files.h"

namespace velmor::platform {

std::optional<std::string> ReadFileBytes(const std::u16string& path) {
  // The file system would read the path only up to the NUL: another file.
  if (path.find(u'\0') != std::u16string::npos) return std::nullopt;
  return posix::ReadWholeFile(posix::NativePath(path));
}

bool WriteFileBytes(const std::u16string& path, std::string_view bytes) {
  if (path.empty() || path.find(u'\0') != std::u16string::npos) return false;
  return posix::ReplaceFileContent(posix::NativePath(path), std::string(bytes));
}

}  // namespace velmor::platform
