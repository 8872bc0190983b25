/*
 * Reads and writes the settings profile, treating one key specially. A password is turned into
 * UTF-16LE bytes, protected, encoded in base64 and given a prefix; reading undoes these steps in
 * reverse. Protecting and writing are separate calls, so that a caller can learn of a failure
 * before it changes the profile.
 */
#include "app/settings_store.h"

#include <optional>

#include "app/base64.h"
#include "platform/data_protection.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace velmor::app {
namespace {

constexpr int kLowestPort = 0;
constexpr int kHighestPort = 65535;

// Letter case is ignored in both names, so that another spelling of the key still takes the
// protected path.
bool IsPasswordKey(std::u16string_view section, std::u16string_view key) {
  return platform::EqualsIgnoreCase(section, kSectionCommon) && platform::EqualsIgnoreCase(key, kKeyAuthPass);
}

// The password travels through the protection as UTF-16LE bytes, so that any
// text comes back exactly as it went in.
platform::Bytes ToBytes(const std::u16string& text) {
  const std::string bytes = platform::ToUtf16Le(text);
  return platform::Bytes(bytes.begin(), bytes.end());
}

// An odd number of bytes cannot be whole UTF-16 units and is refused.
std::optional<std::u16string> FromBytes(const platform::Bytes& bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  return platform::FromUtf16Le(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

bool IsAcceptedPortText(std::u16string_view text) {
  const int port = platform::ParseLeadingInt(text);
  return port >= kLowestPort && port <= kHighestPort;
}

std::u16string ProfilePathIn(const std::u16string& folder) {
  return platform::WithTrailingSeparator(folder) + u"Velmor.INI";
}

// The stored text must already have passed IsProtectedPassword, because substr throws when the
// text is shorter than the prefix. Each failing step gives empty text, which the caller cannot
// tell from an empty password.
std::u16string SettingsStore::Unprotect(std::u16string_view stored) const {
  const std::u16string_view prefix(kProtectedPrefix);
  const auto blob = DecodeBase64(stored.substr(prefix.size()));
  if (!blob) return {};
  const auto plain = protection_.unprotect(*blob);
  if (!plain) return {};
  return FromBytes(*plain).value_or(std::u16string());
}

bool IsProtectedPassword(std::u16string_view value) {
  // substr stops at the end of a short value, so an empty one simply compares unequal.
  return value.substr(0, std::u16string_view(kProtectedPrefix).size()) == kProtectedPrefix;
}

std::u16string SettingsStore::ReadRaw(std::u16string_view section, std::u16string_view key) const {
  // The profile functions cut a value to the buffer; read with a larger buffer
  // until the value fits, so that a long protected value arrives whole.
  const platform::ProfileReader reader(profilePath_);
  for (unsigned capacity = 4096;; capacity *= 4) {
    std::u16string value = reader.ReadString(section, key, u"", capacity);
    // A result that fills the buffer up to its terminator may have been cut: 4095 characters read
    // with 4096 are read again with 16384. At 1048576 the loop ends and returns what it got.
    if (value.size() + 1 < capacity || capacity >= (1u << 20)) return value;
  }
}

std::u16string SettingsStore::ReadProfileText(std::u16string_view section, std::u16string_view key) const {
  std::u16string value = ReadRaw(section, key);
  // Both tests are needed: another key's text that happens to begin with the prefix is returned
  // untouched.
  if (IsPasswordKey(section, key) && IsProtectedPassword(value)) return Unprotect(value);
  return value;
}

std::uint32_t SettingsStore::ReadProfileNumber(std::u16string_view section, std::u16string_view key) const {
  return platform::ProfileReader(profilePath_).ReadInt(section, key, 0);
}

void SettingsStore::WriteProfileText(std::u16string_view section, std::u16string_view key,
                                     const std::u16string& text) const {
  if (IsPasswordKey(section, key)) {
    // When protection fails nothing is written, and the profile keeps its earlier value.
    if (const auto stored = ProtectPassword(text)) WritePassword(*stored);
    return;
  }
  platform::WriteProfileEntry(profilePath_, section, key, text);
}

std::optional<StoredPassword> SettingsStore::ProtectPassword(const std::u16string& password) const {
  // An empty password is an empty value: there is nothing to keep secret.
  if (password.empty()) return StoredPassword(u"");
  const auto blob = protection_.protect(ToBytes(password));
  if (!blob) return std::nullopt;
  return StoredPassword(std::u16string(kProtectedPrefix) + EncodeBase64(*blob));
}

// StoredPassword has a private constructor open to this class alone, so plain text cannot be
// passed here by mistake.
void SettingsStore::WritePassword(const StoredPassword& password) const {
  platform::WriteProfileEntry(profilePath_, kSectionCommon, kKeyAuthPass, password.Value());
}

bool WebFrontOn(const SettingsStore& settings) {
  // Compared as text, not as a number: 00 leaves the front on.
  return settings.ReadProfileText(kSectionNetwork, kKeyWebFront) != u"0";
}

}  // namespace velmor::app
