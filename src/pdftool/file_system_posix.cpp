/*
 * Does the file work through direct POSIX calls; a failed removal goes unreported.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "pdftool/file_system.h"
#include "platform/posix/unique_fd.h"

namespace velmor::pdftool {

bool MoveIntoPlace(const std::string& utf8From, const std::string& utf8To) {
  // rename fails across file systems, so both paths must lie on one.
  return std::rename(utf8From.c_str(), utf8To.c_str()) == 0;
}

std::FILE* CreateNewFile(const std::string& utf8Path) {
  ::unlink(utf8Path.c_str());
  // O_EXCL fails the open if another process recreates the name after the unlink.
  velmor::platform::posix::UniqueFd fd(
      ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.Valid()) return nullptr;
  std::FILE* file = ::fdopen(fd.Get(), "wb");
  // The stream owns the descriptor from here.
  if (file != nullptr) fd.Release();
  return file;
}

void RemoveFile(const std::string& utf8Path) { ::unlink(utf8Path.c_str()); }

}  // namespace velmor::pdftool
