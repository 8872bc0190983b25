// Whole-file reads and writes for the files the program keeps itself (catalog
// files, export working files).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform {

// Every file that is read whole (profiles, the library's index and settings
// files, catalog files, the PDF tool's list file) is far smaller than this;
// the cap keeps a huge or endless file from taking the program's memory.
inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{16} << 20;

// The whole content of a regular file; std::nullopt when it is absent, is a
// folder or a device, is larger than kMaxWholeFileBytes (on POSIX also said on
// standard error), or cannot be read.
std::optional<std::string> ReadFileBytes(const std::u16string& path);

// Creates or replaces the file at path with exactly these bytes. The bytes go
// to a temporary file in the same folder that is then renamed over the target,
// so that a reader never meets a half-written file: after a failure the old
// content (or no file) remains. A path with a NUL character is refused.
bool WriteFileBytes(const std::u16string& path, std::string_view bytes);

// Whether `name` is that of a temporary file that WriteFileBytes makes in
// the folder of a file named `targetName`: what it leaves there when the
// program stops in the middle of a write.
bool IsWriteFileBytesTemporary(std::u16string_view name, std::u16string_view targetName);

}  // namespace velmor::platform
