// The settings profile "Velmor.INI": five keys in three sections, read anew on
// every call. The password ("Common", "AuthPass") is kept protected at rest
// with the platform's per-user data protection; readers always get it plain.
#pragma once

#include <cstdint>
#include <string>

namespace velmor {

// Sections and keys of the profile.
inline constexpr char16_t kSectionLinkFolder[] = u"LinkFolder";
inline constexpr char16_t kKeyLinkFolder1[] = u"LinkFolder1";
inline constexpr char16_t kKeyLinkFolder2[] = u"LinkFolder2";
inline constexpr char16_t kKeyLinkFolder3[] = u"LinkFolder3";
inline constexpr char16_t kSectionCommon[] = u"Common";
inline constexpr char16_t kKeyAuthPass[] = u"AuthPass";
inline constexpr char16_t kSectionNetwork[] = u"Network";
inline constexpr char16_t kKeyPortNo[] = u"PortNO";

// A protected password is stored as this prefix followed by the protected
// bytes in base64; any other value is a plain-text password.
inline constexpr char16_t kProtectedPrefix[] = u"VMPROT1:";

class SettingsStore {
 public:
  explicit SettingsStore(std::u16string profilePath) : profilePath_(std::move(profilePath)) {}

  const std::u16string& ProfilePath() const { return profilePath_; }

  // The key's text; empty when the file, section or key is absent. For the
  // password: a plain-text value as it stands; a protected value decrypted,
  // or empty when it cannot be decrypted (another user's or a damaged value).
  std::u16string ReadProfileText(std::u16string_view section, std::u16string_view key) const;

  // The value's leading decimal digits as a number; 0 when absent or without digits.
  std::uint32_t ReadProfileNumber(std::u16string_view section, std::u16string_view key) const;

  // Writes the text; the password in its protected form (an empty password as
  // an empty value). A password that cannot be protected is not written:
  // it is never stored in the clear. Failures are not reported.
  void WriteProfileText(std::u16string_view section, std::u16string_view key, const std::u16string& text) const;

 private:
  std::u16string ReadRaw(std::u16string_view section, std::u16string_view key) const;

  std::u16string profilePath_;
};

// Whether a profile value holds a protected password.
bool IsProtectedPassword(std::u16string_view value);

}  // namespace velmor
