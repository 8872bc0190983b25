#include "platform/file_io.h"

#include "platform/posix/file_helpers.h"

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

namespace velmor::platform {

bool IsWriteFileBytesTemporary(std::u16string_view name, std::u16string_view targetName) {
  // mkstemp's "<target>.XXXXXX": six letters or digits in place of the Xs.
  constexpr std::size_t kUnique = 6;
  if (name.size() != targetName.size() + 1 + kUnique || !name.starts_with(targetName) ||
      name[targetName.size()] != u'.') {
    return false;
  }
  for (const char16_t c : name.substr(targetName.size() + 1)) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return false;
  }
  return true;
}

}  // namespace velmor::platform
