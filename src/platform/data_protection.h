// Per-user data protection: bytes encrypted so that only the same user account
// can decrypt them. Windows: CryptProtectData. POSIX: libsodium's secretbox
// with a random per-user key kept in a file of mode 0600 beside the registry
// stand-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::platform {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> ProtectData(const Bytes& plain);
// std::nullopt when the bytes were not protected by this user, or are damaged.
std::optional<Bytes> UnprotectData(const Bytes& protectedBytes);

#ifndef _WIN32
// Where the POSIX per-user key lives.
std::u16string DataProtectionKeyPath();
#endif

}  // namespace velmor::platform
