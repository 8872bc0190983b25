// Folder entries on POSIX. A folder is opened once and every entry is looked
// at and removed relative to that descriptor (fstatat, unlinkat), so that a
// folder swapped for a link between the look and the removal cannot lead the
// removal anywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/folder_contents.h"
#include "platform/posix/file_helpers.h"
#include "platform/posix/unique_fd.h"
#include "platform/text.h"

namespace velmor::platform {
namespace {

bool IsPlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." &&
         name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

// The folder's own name without the separators that may end the path: with
// them, the system would go through a link at that name.
std::string FolderPath(const std::u16string& folder) {
  std::string path = posix::NativePath(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

EntryKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* stream) : stream_(stream) {}
  ~DirectoryStream() {
    if (stream_ != nullptr) ::closedir(stream_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* Get() const { return stream_; }

 private:
  DIR* stream_;
};

}  // namespace

std::optional<std::vector<FolderEntry>> ListFolder(const std::u16string& folder) {
  if (folder.empty() || folder.find(u'\0') != std::u16string::npos) return std::nullopt;
  posix::UniqueFd fd(::open(posix::NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return std::nullopt;
  const DirectoryStream stream(::fdopendir(fd.Get()));
  if (stream.Get() == nullptr) return std::nullopt;
  const int dirFd = fd.Release();  // the stream owns it now
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.Get());
    if (entry == nullptr) {
      if (errno != 0) return std::nullopt;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry removed since it was listed is no longer there to describe.
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({FromUtf8(name), KindOf(st),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
  }
  return entries;
}

bool RemoveFileIn(const std::u16string& folder, std::u16string_view name) {
  if (folder.empty() || folder.find(u'\0') != std::u16string::npos || !IsPlainName(name)) return false;
  const posix::UniqueFd dirFd(::open(FolderPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.Valid()) return false;
  const std::string nativeName = posix::NativePath(std::u16string(name));
  struct stat st {};
  if (::fstatat(dirFd.Get(), nativeName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  return ::unlinkat(dirFd.Get(), nativeName.c_str(), 0) == 0 || errno == ENOENT;
}

bool RemoveEmptyFolder(const std::u16string& folder) {
  if (folder.empty() || folder.find(u'\0') != std::u16string::npos) return false;
  // rmdir refuses a link (ENOTDIR) and a folder that holds anything.
  return ::rmdir(FolderPath(folder).c_str()) == 0;
}

}  // namespace velmor::platform
