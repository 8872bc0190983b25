#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/file_helpers.h"
#include "platform/posix/state_folder.h"
#include "platform/posix/unique_fd.h"
#include "platform/text.h"

namespace velmor::platform {

bool PathExists(const std::u16string& path) {
  if (path.empty() || path.size() >= kMaxPath) return false;
  struct stat st {};
  return ::stat(posix::NativePath(path).c_str(), &st) == 0;
}

FileAccess ProbeFile(const std::u16string& path) {
  if (path.empty() || path.size() >= kMaxPath || path.find(u'\0') != std::u16string::npos) return FileAccess::Absent;
  // O_NONBLOCK: a FIFO at the path must not hold the thread until a writer comes.
  const posix::UniqueFd fd(::open(posix::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) {
    // With no descriptor left the open fails before it looks at the path:
    // only the path itself says whether anything is there.
    const bool absent = posix::IsAbsenceError(errno) || posix::NothingAt(posix::NativePath(path));
    return absent ? FileAccess::Absent : FileAccess::Unreadable;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileAccess::Unreadable;
  char first[64];
  for (;;) {
    if (::read(fd.Get(), first, sizeof first) >= 0) return FileAccess::Readable;
    if (errno != EINTR) return FileAccess::Unreadable;
  }
}

std::optional<FileFacts> RegularFileFacts(const std::u16string& path) {
  if (path.empty() || path.size() >= kMaxPath || path.find(u'\0') != std::u16string::npos) return std::nullopt;
  struct stat st {};
  if (::stat(posix::NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileFacts facts;
  facts.size = static_cast<std::int64_t>(st.st_size);
  facts.modifiedUnixNanoseconds =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return facts;
}

bool SameEntryName(std::u16string_view a, std::u16string_view b) { return a == b; }

bool CreateFolder(const std::u16string& path) {
  return !path.empty() && ::mkdir(posix::NativePath(path).c_str(), 0777) == 0;
}

std::u16string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) return FromUtf8(std::string_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

// The system unit keeps the programs owned by root and gives the service
// its own state folder (StateDirectory=); a copy started any other way
// writes beside its executable, as the desktop program does.
std::u16string ProgramDataFolder() {
  if (const std::optional<std::string> state = posix::ServiceStateFolder(std::getenv("STATE_DIRECTORY"))) {
    return WithTrailingSeparator(FromUtf8(*state));
  }
  return FolderOfPath(ExecutablePath());
}

std::u16string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return FromUtf8(buffer.data());
}

std::u16string ExecutableBaseName() {
  const std::u16string path = ExecutablePath();
  return path.substr(path.rfind(u'/') + 1);
}

std::u16string FolderOfPath(const std::u16string& filePath) {
  const std::size_t last = filePath.rfind(u'/');
  if (last == std::u16string::npos) return u"/";
  return filePath.substr(0, last + 1);
}

bool IsDriveDesignator(std::u16string_view) { return false; }

bool IsDeviceName(std::u16string_view) { return false; }

}  // namespace velmor::platform
