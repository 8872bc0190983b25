// Digests of bytes the program makes itself (a stylesheet's hash for the
// front's Content-Security-Policy, a key made from an item's place).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velmor::platform {

// SHA-256 (FIPS 180-4) of the bytes.
std::array<std::uint8_t, 32> Sha256(std::string_view bytes);

}  // namespace velmor::platform
