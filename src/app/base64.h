// Base64 (RFC 4648, with padding) for keeping binary data in a profile value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::app {

std::u16string EncodeBase64(const std::vector<std::uint8_t>& bytes);
// std::nullopt for anything but well-formed, padded base64.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::u16string_view text);

}  // namespace velmor::app
