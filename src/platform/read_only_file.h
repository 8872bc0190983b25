// A file opened for reading and held open, as a running transfer holds the
// file it sends. On Windows no other handle may read or write it meanwhile;
// it may be renamed or deleted (FILE_SHARE_DELETE), so that the next export
// can put a new file in its place while this one goes on reading the old.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmor::platform {

class ReadOnlyFile {
 public:
  // The open file, or nullptr when it cannot be opened or is no regular file
  // (a folder, a device, a FIFO: the open never waits for a FIFO's writer).
  static std::unique_ptr<ReadOnlyFile> Open(const std::u16string& path);
  virtual ~ReadOnlyFile() = default;

  // The length in bytes; std::nullopt when it cannot be had.
  virtual std::optional<std::int64_t> Size() const = 0;
  // Reads up to size bytes at the current position; 0 at the end of the file,
  // std::nullopt on a read error.
  virtual std::optional<std::size_t> Read(void* buffer, std::size_t size) = 0;
  // Reads up to size bytes at offset, wherever Read stands (several
  // downloads of one kept file read it through one handle, each at its own
  // place); 0 at or past the end, std::nullopt on a read error.
  virtual std::optional<std::size_t> ReadAt(std::int64_t offset, void* buffer, std::size_t size) = 0;
};

}  // namespace velmor::platform
