// The settings profile "Velmor.INI": five keys in three sections, read anew on
// every call. The password ("Common", "AuthPass") is kept protected at rest
// with the platform's per-user data protection; readers always get it plain.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/data_protection.h"

namespace velmor::app {

// Sections and keys of the profile.
inline constexpr char16_t kSectionLinkFolder[] = u"LinkFolder";
inline constexpr char16_t kKeyLinkFolder1[] = u"LinkFolder1";
inline constexpr char16_t kKeyLinkFolder2[] = u"LinkFolder2";
inline constexpr char16_t kKeyLinkFolder3[] = u"LinkFolder3";
// The link folders' keys in row order, as every reader and writer goes through them.
inline constexpr std::array<const char16_t*, 3> kLinkFolderKeys{kKeyLinkFolder1, kKeyLinkFolder2, kKeyLinkFolder3};
inline constexpr char16_t kSectionCommon[] = u"Common";
inline constexpr char16_t kKeyAuthPass[] = u"AuthPass";
inline constexpr char16_t kSectionNetwork[] = u"Network";
inline constexpr char16_t kKeyPortNo[] = u"PortNO";
// The browser front on the same port: on unless the value is "0".
inline constexpr char16_t kKeyWebFront[] = u"WebFront";

// The port as the settings dialog takes it: its field holds at most
// kPortTextLimit characters, and OK saves the text as typed when its leading
// decimal integer (platform::ParseLeadingInt: blanks and a sign before the digits; no
// digits read as 0) lies from 0 to 65535. "08080", "80x" and an empty text
// pass; "65536" and "-1" do not.
inline constexpr int kPortTextLimit = 5;
bool IsAcceptedPortText(std::u16string_view text);

// A protected password is stored as this prefix followed by the protected
// bytes in base64; any other value is a plain-text password.
inline constexpr char16_t kProtectedPrefix[] = u"VMPROT1:";

// The per-user protection of the password at rest: the platform's, unless a
// test puts one in that it controls.
struct PasswordProtection {
  using Transform = std::function<std::optional<platform::Bytes>(const platform::Bytes&)>;
  Transform protect = platform::ProtectData;
  Transform unprotect = platform::UnprotectData;
};

// A password in the form in which the profile keeps it, made ready before a
// save writes anything.
class StoredPassword {
 public:
  const std::u16string& Value() const { return value_; }

 private:
  friend class SettingsStore;
  explicit StoredPassword(std::u16string value) : value_(std::move(value)) {}
  std::u16string value_;
};

// The profile's path in a folder: the folder, a separator unless it ends in
// one already (a drive's root, "C:\"), and "Velmor.INI". The programs keep
// it in the folder that is current when they start.
std::u16string ProfilePathIn(const std::u16string& folder);

class SettingsStore {
 public:
  explicit SettingsStore(std::u16string profilePath, PasswordProtection protection = {})
      : profilePath_(std::move(profilePath)), protection_(std::move(protection)) {}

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

  // The password's stored form: protected, or an empty value for an empty
  // password; std::nullopt when the platform cannot protect it.
  std::optional<StoredPassword> ProtectPassword(const std::u16string& password) const;
  // Writes ("Common", "AuthPass") in that form. Failures are not reported.
  void WritePassword(const StoredPassword& password) const;

 private:
  std::u16string ReadRaw(std::u16string_view section, std::u16string_view key) const;
  std::u16string Unprotect(std::u16string_view stored) const;

  std::u16string profilePath_;
  PasswordProtection protection_;
};

// Whether the browser front is on: ("Network", "WebFront") is anything but
// "0", an absent key included, so that an existing profile gets it.
bool WebFrontOn(const SettingsStore& settings);

// Whether a profile value holds a protected password.
bool IsProtectedPassword(std::u16string_view value);

}  // namespace velmor::app
