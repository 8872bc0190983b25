// File-system facts that the program needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace velmor::platform {

// Paths of this many UTF-16 units or more count as absent (the Windows limit).
inline constexpr std::size_t kMaxPath = 260;

// Whether a file or a folder exists at path.
bool PathExists(const std::u16string& path);

// What a reader meets at a path.
enum class FileAccess {
  Absent,     // nothing there (as PathExists says), or the path names no file at all
  Readable,   // a regular file that opened and whose first bytes could be read
  Unreadable  // something that could not be opened or read as a file: a folder,
              // a device or FIFO, or an open or read that failed (no descriptor
              // or memory left, an I/O error, no permission, a sharing conflict)
};

// Opens the file for reading as any other reader might (never waiting for a
// FIFO's writer; on Windows sharing reading, writing and deletion) and reads
// its first bytes. A file that exists must never pass for an absent one: what
// is done with a missing file (its defaults, leaving it out) would be a wrong
// result for a file that is there but could not be had just now.
FileAccess ProbeFile(const std::u16string& path);

// What the file system says of a regular file without opening it.
struct FileFacts {
  std::int64_t size = 0;
  // The last modification, in nanoseconds since 1970 (UTC), as finely as the
  // file system keeps it (NTFS: 100 ns; some keep whole seconds), so that a
  // file rewritten within the same second can be told apart where it can.
  std::int64_t modifiedUnixNanoseconds = 0;
};

// The facts of the regular file at path (links followed); std::nullopt when
// nothing is there, it is no regular file (a folder, a device), or they
// cannot be had.
std::optional<FileFacts> RegularFileFacts(const std::u16string& path);

// Whether two names of entries of one folder name the same entry. POSIX:
// the same characters. Windows: regardless of case, and without the
// trailing dots and blanks that the system drops from a path's last name.
bool SameEntryName(std::u16string_view a, std::u16string_view b);

// Creates one folder whose parent exists. True on success.
bool CreateFolder(const std::u16string& path);

// The full path of the running program's executable file, at any length.
std::u16string ExecutablePath();

// The folder under which the running program keeps what it writes itself
// (the catalog files and the export working folders), ending in the path
// separator. Windows: the program's folder. POSIX: the state folder that a
// service manager gives the service, when it gives one, so that the
// programs can stay read-only to the account that runs them; otherwise the
// program's folder as well.
std::u16string ProgramDataFolder();

// The process's current working directory.
std::u16string CurrentDirectory();

// The running executable's file name as the OS names programs: without its
// extension on Windows ("VelmorManager"), whole on POSIX ("velmor-manager").
std::u16string ExecutableBaseName();

// The folder part of a file's path, ending in the path separator, split as
// the OS splits paths (Windows: either slash ends the folder, and a path of
// a drive and a bare name, "D:manager.exe", gives that drive's root); a bare
// name gives the root.
std::u16string FolderOfPath(const std::u16string& filePath);

// The path with the path separator at its end: added unless the path ends in
// one already (a drive's root, "C:\"); an empty path becomes the separator.
inline std::u16string WithTrailingSeparator(std::u16string path) {
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  return path;
}

// Whether a path is a bare drive ("C:"): it stands for a folder that exists
// without ever being created. Always false on POSIX, which has no drives.
bool IsDriveDesignator(std::u16string_view path);

// Whether the OS opens a device for this name in whatever folder it is put
// (Windows: "CON", "com1.txt", "nul ", ...), so that it never names a file
// of that folder. Always false on POSIX, where devices live in /dev only.
bool IsDeviceName(std::u16string_view name);

}  // namespace velmor::platform
