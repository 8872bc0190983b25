/*
 * Takes an exclusive flock without waiting and keeps the locked descriptor in the object. The
 * constructor first settles the folder, then opens the lock file relative to that folder's
 * descriptor, and tries the lock last. The outcome stays Failed until flock succeeds or reports
 * another holder, so each early return only has to leave its reason in error_.
 */
#include "platform/posix/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmor::platform::posix {
namespace {

// Opens the user's own folder under a shared root, making it when absent. The
// checks are made on the opened folder itself, so that it cannot be swapped
// between the check and the use.
UniqueFd OpenPrivateFolder(const std::string& path, std::string& error) {
  // EEXIST is accepted because a folder from an earlier run is reused; the checks below decide
  // whether it will do.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = std::strerror(errno);
    return UniqueFd();
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    error = errno == ENOTDIR || errno == ELOOP ? "it is not a folder (or is a symbolic link)" : std::strerror(errno);
    return UniqueFd();
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    error = std::strerror(errno);
  } else if (st.st_uid != ::getuid()) {
    // The owner is checked before the mode, since only the owner's mode bits mean anything here.
    error = "it belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    // The mask covers group and others: 0750 leaves 050 and is refused, 0700 leaves 0.
    error = "others may enter it (it must have mode 0700)";
  } else {
    return fd;
  }
  return UniqueFd();
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name, const char* runtimeFolder,
                                       const std::string& tempRoot) {
  const std::string uid = std::to_string(::getuid());
  const std::string file = name + "-" + uid + ".lock";
  UniqueFd folder;
  if (runtimeFolder != nullptr && runtimeFolder[0] == '/') {
    path_ = std::string(runtimeFolder) + "/" + file;
    folder.Reset(::open(runtimeFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
      error_ = std::strerror(errno);
      return;
    }
  } else {
    path_ = tempRoot + "/" + name + "-" + uid;
    folder = OpenPrivateFolder(path_, error_);
    if (!folder.Valid()) return;
    path_ += "/" + file;
  }
  // Opening through the descriptor stays in the folder opened above even if its path is renamed
  // meanwhile.
  fd_.Reset(::openat(folder.Get(), file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd_.Valid()) {
    error_ = std::strerror(errno);
    return;
  }
  folder.Reset();
  // The lock belongs to this one opening of the file, so a second object in the same process is
  // turned away too.
  if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) {
    outcome_ = Outcome::Held;
  } else if (errno == EWOULDBLOCK) {
    outcome_ = Outcome::HeldByAnotherCopy;
  } else {
    error_ = std::strerror(errno);
  }
}

SingleInstanceLock::~SingleInstanceLock() = default;

}  // namespace velmor::platform::posix
