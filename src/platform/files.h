// File-system facts that the program needs.
#pragma once

#include <string>

namespace velmor::platform {

// Paths of this many UTF-16 units or more count as absent (the Windows limit).
inline constexpr std::size_t kMaxPath = 260;

// Whether a file or a folder exists at path.
bool PathExists(const std::u16string& path);

// Creates one folder whose parent exists. True on success.
bool CreateFolder(const std::u16string& path);

// The full path of the running program's executable file, at any length.
std::u16string ExecutablePath();

// The process's current working directory.
std::u16string CurrentDirectory();

}  // namespace velmor::platform
