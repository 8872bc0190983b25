// The lock that lets one copy of a program run per user: an exclusive flock
// on a file in a folder that only the user can write to, held for as long as
// the object lives.
#pragma once

#include <string>

#include "platform/posix/unique_fd.h"

namespace velmor::platform::posix {

class SingleInstanceLock {
 public:
  enum class Outcome { Held, HeldByAnotherCopy, Failed };

  // The lock file is "<name>-<uid>.lock" in runtimeFolder ($XDG_RUNTIME_DIR)
  // when that is an absolute path. Otherwise it lies in the folder
  // "<name>-<uid>" under tempRoot, which is made with mode 0700 and used only
  // when it is a real folder (no symlink) of this user that nobody else may
  // enter: /tmp is shared, and another user could make that name first.
  SingleInstanceLock(const std::string& name, const char* runtimeFolder, const std::string& tempRoot);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  Outcome outcome() const { return outcome_; }
  // The lock file, or the folder that was refused.
  const std::string& path() const { return path_; }
  // Why the lock could not be taken, when the outcome is Failed.
  const std::string& error() const { return error_; }

 private:
  Outcome outcome_ = Outcome::Failed;
  std::string path_;
  std::string error_;
  UniqueFd fd_;
};

}  // namespace velmor::platform::posix
