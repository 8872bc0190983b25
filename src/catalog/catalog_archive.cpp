#include "catalog/catalog_archive.h"

#include <iterator>
#include <string_view>

#include "platform/codepage.h"
#include "platform/text.h"

namespace velmor::catalog {

namespace {

// Escape values of the length prefix: each says "the real value follows in a
// wider field" (or, for the first 16-bit read, "the characters are UTF-16").
constexpr std::uint8_t kByteEscape = 0xFF;
constexpr std::uint16_t kWideMarker = 0xFFFE;
constexpr std::uint16_t kWordEscape = 0xFFFF;
constexpr std::uint32_t kDwordEscape = 0xFFFFFFFF;

// The format caps a text at 2^31 - 1 units; a longer length is damage.
constexpr std::uint64_t kMaxLength = 0x7FFFFFFF;

}  // namespace

void ArchiveWriter::WriteLittleEndian(std::uint64_t value, std::size_t byteCount) {
  for (std::size_t i = 0; i < byteCount; ++i) {
    bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

void ArchiveWriter::WriteInt32(std::int32_t value) { WriteLittleEndian(static_cast<std::uint32_t>(value), 4); }

void ArchiveWriter::WriteString(std::u16string_view text) {
  // The marker tells readers the characters are UTF-16: an escaped length
  // whose 16-bit value is the wide marker, followed by the real length.
  bytes_.push_back(kByteEscape);
  WriteLittleEndian(kWideMarker, 2);

  const std::uint64_t length = text.size();
  if (length < kByteEscape) {
    WriteLittleEndian(length, 1);
  } else {
    bytes_.push_back(kByteEscape);
    // 0xFFFE is the wide marker's own value, so the format never uses it as
    // a 16-bit length: from there on the length takes the 32-bit form.
    if (length < kWideMarker) {
      WriteLittleEndian(length, 2);
    } else {
      WriteLittleEndian(kWordEscape, 2);
      if (length < kDwordEscape) {
        WriteLittleEndian(length, 4);
      } else {
        // Unreachable in practice (the text would be 8 GiB), but keeps the
        // output parseable rather than silently truncating the length.
        WriteLittleEndian(kDwordEscape, 4);
        WriteLittleEndian(length, 8);
      }
    }
  }

  for (char16_t unit : text) {
    WriteLittleEndian(unit, 2);
  }
}

std::optional<std::uint64_t> ArchiveReader::ReadLittleEndian(std::size_t byteCount) {
  if (remaining() < byteCount) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < byteCount; ++i) {
    value |= static_cast<std::uint64_t>(bytes_[position_ + i]) << (8 * i);
  }
  position_ += byteCount;
  return value;
}

std::optional<std::int32_t> ArchiveReader::ReadInt32() {
  const auto value = ReadLittleEndian(4);
  if (!value) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

std::optional<std::u16string> ArchiveReader::ReadString() {
  const std::size_t start = position_;
  auto text = ReadStringAtCurrentPosition();
  if (!text) {
    position_ = start;
  }
  return text;
}

std::optional<std::u16string> ArchiveReader::ReadStringAtCurrentPosition() {
  // The length takes the narrowest width that holds it; each width's
  // all-ones value escapes to the next one. A wide marker in place of the
  // first 16-bit length announces UTF-16 text, whose length starts over at
  // one byte.
  struct Width {
    std::size_t bytes;
    std::uint64_t escape;
  };
  constexpr Width kWidths[] = {{1, kByteEscape}, {2, kWordEscape}, {4, kDwordEscape}, {8, kMaxLength + 1}};
  bool wide = false;
  std::uint64_t length = 0;
  std::size_t width = 0;
  for (;;) {
    const auto value = ReadLittleEndian(kWidths[width].bytes);
    if (!value) {
      return std::nullopt;
    }
    if (width == 1 && !wide && *value == kWideMarker) {
      wide = true;
      width = 0;
      continue;
    }
    if (*value < kWidths[width].escape) {
      length = *value;
      break;
    }
    if (++width == std::size(kWidths)) {
      return std::nullopt;  // longer than the longest string this reader takes
    }
  }

  // The length is untrusted: the characters must be in the buffer before
  // anything is sized by it.
  const std::size_t unitSize = wide ? 2 : 1;
  if (length > remaining() / unitSize) {
    return std::nullopt;
  }
  const auto count = static_cast<std::size_t>(length);
  const std::uint8_t* data = bytes_.data() + position_;
  position_ += count * unitSize;

  const std::string_view run(reinterpret_cast<const char*>(data), count * unitSize);
  // Multi-byte code pages need the whole run at once: a lead byte and its
  // trail byte only mean something together.
  return wide ? platform::FromUtf16Le(run) : platform::AnsiToWide(run);
}

}  // namespace velmor::catalog
