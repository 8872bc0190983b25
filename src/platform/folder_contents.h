// The entries of a folder, and the removal of single files and empty folders,
// for the program's own working folders. Nothing here ever follows a link
// found inside a folder, nor removes anything recursively: a link (or, on
// Windows, any reparse point) planted among the program's files is left
// alone, and so is what it points to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {

enum class EntryKind {
  File,    // a regular file
  Folder,  // a folder, not a link to one
  Other    // a link, a device, a FIFO, a socket...
};

struct FolderEntry {
  std::u16string name;
  EntryKind kind = EntryKind::Other;
  // The last write time in the system's own units; only for ordering
  // entries of one system among themselves.
  std::int64_t modified = 0;
};

// The entries of the folder, without "." and ".."; std::nullopt when it is no
// folder or cannot be read. Links on the way to the folder are followed (an
// administrator may have moved the program's folders elsewhere); the entries
// are described as they are, not as what they point to.
std::optional<std::vector<FolderEntry>> ListFolder(const std::u16string& folder);

// Removes the regular file `name` directly inside `folder`. Refused (false)
// when name is not a plain name, when the entry is anything but a regular
// file, or when folder itself is a link; on Windows also when the file is
// read-only or when name is not the file's own long name but another file's
// 8.3 short name. True when the file is gone.
bool RemoveFileIn(const std::u16string& folder, std::u16string_view name);

// Removes the folder when it is empty and no link; never its content.
bool RemoveEmptyFolder(const std::u16string& folder);

}  // namespace velmor::platform
