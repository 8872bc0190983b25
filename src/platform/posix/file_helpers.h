// Small file helpers shared by the POSIX implementations.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/file_io.h"

namespace velmor::platform::posix {

// The byte path that the POSIX file system takes for one of our texts.
std::string NativePath(const std::u16string& path);

// The whole content of a regular file, or std::nullopt when it cannot be
// read: absent, not a regular file (a FIFO is refused without waiting for a
// writer), or larger than kMaxWholeFileBytes, which is also reported on
// standard error.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Whether an open or stat that failed with this errno found nothing at the
// path: no such entry, a folder on the way that is not one, a name too long
// to exist. Any other error means that something may be there.
bool IsAbsenceError(int error);

// Whether nothing is at the path (stat fails with an absence error); false
// when something is there or when that cannot be told.
bool NothingAt(const std::string& path);

// Replaces a file's content: the bytes go to a temporary file in the same
// folder, which is then renamed over the old one, so that a failure leaves
// the old content whole. Refuses an existing file that we may not write.
bool ReplaceFileContent(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
std::string ConfigHome();

// Creates a folder and its missing parents with the given mode.
bool MakeFolders(const std::string& path, unsigned mode = 0700);

}  // namespace velmor::platform::posix
