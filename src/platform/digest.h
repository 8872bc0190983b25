// SHA-256, from the system's own cryptography (libsodium on POSIX, CNG on
// Windows): for names that must not collide by accident, such as the keys
// and entity tags of the browser front's catalog. Nothing secret is hashed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velmor::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of the bytes. The system cannot fail to make one for want of
// anything but a broken installation; the program stops then rather than
// go on with a made-up value that could name the wrong thing.
Sha256Digest Sha256(std::string_view bytes);

}  // namespace velmor::platform
