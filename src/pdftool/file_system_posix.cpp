#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "pdftool/file_system.h"

namespace pdftool {

std::optional<std::string> ReadWholeFile(const std::string& utf8Path) {
  std::FILE* file = std::fopen(utf8Path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string content;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return content;
}

bool MoveIntoPlace(const std::string& utf8From, const std::string& utf8To) {
  return std::rename(utf8From.c_str(), utf8To.c_str()) == 0;
}

std::FILE* CreateNewFile(const std::string& utf8Path) {
  ::unlink(utf8Path.c_str());
  const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

void RemoveFile(const std::string& utf8Path) { ::unlink(utf8Path.c_str()); }

}  // namespace pdftool
