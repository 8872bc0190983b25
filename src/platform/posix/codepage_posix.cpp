// Code page 932 on POSIX, with the results that Windows gives.
//
// iconv's "CP932" supplies the character mappings; the tables below are built
// from it when first needed. What iconv does not decide the way Windows does is settled
// here: the single bytes 0x80, 0xA0 and 0xFD-0xFF, invalid and truncated
// double-byte sequences (one U+30FB each), and characters whose mapping does
// not survive a round trip (U+00A5 to 0x5C, for one), which become "?".
#include <iconv.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/codepage.h"

namespace velmor::platform {
namespace {

constexpr char16_t kDecodeDefault = 0x30FB;  // KATAKANA MIDDLE DOT, Windows' default for 932
constexpr char kEncodeDefault = '?';

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Double-byte sequence (lead << 8 | trail) -> UTF-16 unit, 0 when unmapped.
// Built one lead byte's row at a time, when a text first needs it: a text in
// ASCII needs none, a Japanese path a handful, and each row asks iconv only
// 188 questions (the whole table would ask some 11,000, and the encoding
// table 65,000 more; at every load of the PDF tool library that was most of
// the time a small merge took).
struct Cp932DecodeTable {
  std::array<char16_t, 65536> decode{};
  std::array<std::once_flag, 256> rowBuilt;
};

// UTF-16 unit -> bytes (one byte in the low half, or lead << 8 | trail), 0 when unmapped.
struct Cp932EncodeTable {
  std::array<std::uint16_t, 65536> encode{};
};

char16_t DecodeSingle(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xA1 && b <= 0xDF) return static_cast<char16_t>(0xFF61 + (b - 0xA1));
  switch (b) {
    case 0x80:
      return 0x0080;
    case 0xA0:
      return 0xF8F0;
    case 0xFD:
      return 0xF8F1;
    case 0xFE:
      return 0xF8F2;
    case 0xFF:
      return 0xF8F3;
    default:
      return kDecodeDefault;
  }
}

// Converts bytes with one iconv descriptor; returns the number of output bytes
// or -1 when iconv refuses the input.
long Convert(iconv_t cd, const char* in, std::size_t inSize, char* out, std::size_t outSize) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inPtr = const_cast<char*>(in);
  char* outPtr = out;
  std::size_t inLeft = inSize, outLeft = outSize;
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
    return -1;
  }
  return static_cast<long>(outSize - outLeft);
}

Cp932DecodeTable& DecodeTable() {
  static Cp932DecodeTable table;
  return table;
}

void BuildDecodeRow(Cp932DecodeTable& table, unsigned lead) {
  iconv_t toUtf16 = iconv_open("UTF-16LE", "CP932");
  if (toUtf16 == reinterpret_cast<iconv_t>(-1)) return;
  for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
    if (trail == 0x7F) continue;
    const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    char out[8];
    if (Convert(toUtf16, in, 2, out, sizeof out) == 2) {
      table.decode[lead << 8 | trail] =
          static_cast<char16_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
    }
  }
  iconv_close(toUtf16);
}

// The character of a double-byte sequence, 0 when unmapped.
char16_t DecodeDouble(unsigned char lead, unsigned char trail) {
  Cp932DecodeTable& table = DecodeTable();
  std::call_once(table.rowBuilt[lead], [&] { BuildDecodeRow(table, lead); });
  return table.decode[lead << 8 | trail];
}

std::unique_ptr<Cp932EncodeTable> BuildEncodeTable() {
  auto table = std::make_unique<Cp932EncodeTable>();
  for (unsigned b = 0; b < 0x100; ++b) {
    if (IsLeadByte(static_cast<unsigned char>(b))) continue;
    const char16_t c = DecodeSingle(static_cast<unsigned char>(b));
    if (c != kDecodeDefault) table->encode[c] = static_cast<std::uint16_t>(b);
  }
  iconv_t fromUtf16 = iconv_open("CP932", "UTF-16LE");
  if (fromUtf16 != reinterpret_cast<iconv_t>(-1)) {
    for (unsigned c = 0x80; c < 0x10000; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || table->encode[c] != 0) continue;
      const char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
      char out[8];
      const long n = Convert(fromUtf16, in, 2, out, sizeof out);
      std::uint16_t bytes = 0;
      if (n == 1) {
        bytes = static_cast<unsigned char>(out[0]);
        if (DecodeSingle(static_cast<unsigned char>(out[0])) != c) bytes = 0;
      } else if (n == 2) {
        bytes =
            static_cast<std::uint16_t>(static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]));
        if (DecodeDouble(static_cast<unsigned char>(out[0]), static_cast<unsigned char>(out[1])) != c) bytes = 0;
      }
      // Only mappings that decode back to the same character count.
      table->encode[c] = bytes;
    }
    iconv_close(fromUtf16);
  }
  return table;
}

const Cp932EncodeTable& EncodeTable() {
  static std::once_flag once;
  static std::unique_ptr<Cp932EncodeTable> table;
  std::call_once(once, [] { table = BuildEncodeTable(); });
  return *table;
}

}  // namespace

NarrowText WideToCp932(std::u16string_view text) {
  NarrowText result;
  result.bytes.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A character outside the BMP: never in code page 932, and one "?" for the pair.
      result.bytes += kEncodeDefault;
      result.usedDefaultChar = true;
      ++i;
      continue;
    }
    // ASCII needs no table.
    const std::uint16_t bytes = c < 0x80 ? c : EncodeTable().encode[c];
    if (c != 0 && bytes == 0) {
      result.bytes += kEncodeDefault;
      result.usedDefaultChar = true;
    } else if (bytes > 0xFF) {
      result.bytes += static_cast<char>(bytes >> 8);
      result.bytes += static_cast<char>(bytes & 0xFF);
    } else {
      result.bytes += static_cast<char>(bytes);
    }
  }
  return result;
}

std::u16string Cp932ToWide(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (!IsLeadByte(b)) {
      out += DecodeSingle(b);
      continue;
    }
    if (i + 1 >= bytes.size()) {
      out += kDecodeDefault;  // truncated: a lead byte at the end
      break;
    }
    // A lead byte takes the next byte with it, whatever it is.
    const auto trail = static_cast<unsigned char>(bytes[++i]);
    const char16_t c = DecodeDouble(b, trail);
    out += c != 0 ? c : kDecodeDefault;
  }
  return out;
}

NarrowText WideToAnsi(std::u16string_view text) { return WideToCp932(text); }
std::u16string AnsiToWide(std::string_view bytes) { return Cp932ToWide(bytes); }

}  // namespace velmor::platform
