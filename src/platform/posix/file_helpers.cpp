/*
 * Reads whole files into memory, swaps new content in by rename, and finds or creates the folders
 * that hold them. Paths here are byte strings; NativePath makes them from the program's UTF-16
 * texts. Nothing is kept between calls, and failure comes back as false or std::nullopt. The
 * absence checks depend on errno, so it must be examined before another system call can change it.
 */
#include "platform/posix/file_helpers.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/unique_fd.h"
#include "platform/text.h"

namespace velmor::platform::posix {
namespace {

void ReportTooLarge(const std::string& path) {
  std::fprintf(stderr, "%s: %s is larger than %zu MiB and is treated as unreadable\n", program_invocation_short_name,
               ToPrintableUtf8(FromUtf8(path)).c_str(), kMaxWholeFileBytes >> 20);
}

}  // namespace

std::string NativePath(const std::u16string& path) { return ToUtf8(path); }

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Opening a FIFO for reading would wait for a writer, and with it the whole
  // server: the open does not block, and anything but a regular file (FIFO,
  // device, socket, folder) is refused before a byte is read.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) return std::nullopt;
  struct stat st {};
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  // The checks use the open descriptor, so they describe the very file that is read. O_NONBLOCK
  // served only the open and is cleared before reading.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::nullopt;
  }
  if (st.st_size > static_cast<off_t>(kMaxWholeFileBytes)) {
    ReportTooLarge(path);
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(n) > kMaxWholeFileBytes) {
      ReportTooLarge(path);
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

bool IsAbsenceError(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// stat follows links, so a link whose target is missing also counts as nothing.
bool NothingAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && IsAbsenceError(errno);
}

bool ReplaceFileContent(const std::string& path, const std::string& bytes, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), W_OK) != 0) return false;
    // An existing file's permission bits win over the argument: a 0600 file stays 0600 despite the
    // default 0644.
    mode = st.st_mode & 07777;
  }
  // mkstemp overwrites the Xs in place, so temp afterwards holds the real name for rename and
  // unlink. The same folder keeps both names on one file system, which rename requires.
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(::mkstemp(temp.data()));
  if (!fd.Valid()) return false;
  bool ok = ::fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0;
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop continues from the count so far.
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd.Get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      written += static_cast<std::size_t>(n);
  }
  // fsync precedes the rename so that the final name doesn't come to stand for data not yet
  // flushed.
  ok = ::fsync(fd.Get()) == 0 && ok;
  ok = fd.Close() && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string base;
  if (home != nullptr && home[0] != '\0') {
    base = home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    base = pw->pw_dir;
  }
  return base + "/.config";
}

bool MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  // Starting at 1 skips the root slash: "/a/b" creates "/a", then "/a/b". EEXIST passes for a file
  // too, hence the closing S_ISDIR check.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace velmor::platform::posix
