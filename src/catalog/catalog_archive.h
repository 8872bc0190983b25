// The byte grammar of the catalog file: 32-bit little-endian integers and
// length-prefixed texts, as the client's archive format lays them out. The
// records decide what goes where; these two classes only know how one value
// looks on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::catalog {

// Appends values to a growing byte buffer. Texts are always written in the
// UTF-16 form, so that nothing depends on the host's code page.
class ArchiveWriter {
 public:
  void WriteInt32(std::int32_t value);
  void WriteString(std::u16string_view text);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> TakeBytes() { return std::move(bytes_); }

 private:
  void WriteLittleEndian(std::uint64_t value, std::size_t byteCount);

  std::vector<std::uint8_t> bytes_;
};

// Reads values from bytes that came from outside and are not trusted. A read
// that cannot complete returns nullopt and leaves the position where it was;
// nothing is allocated for a length before the bytes it announces are known
// to be present.
class ArchiveReader {
 public:
  explicit ArchiveReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::int32_t> ReadInt32();

  // Accepts both character widths the format allows: UTF-16 texts and 8-bit
  // texts in the host's ANSI code page (older writers produced those).
  std::optional<std::u16string> ReadString();

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }

 private:
  std::optional<std::uint64_t> ReadLittleEndian(std::size_t byteCount);
  std::optional<std::u16string> ReadStringAtCurrentPosition();

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace velmor::catalog
