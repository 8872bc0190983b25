#include <windows.h>

#include <vector>

#include "platform/profile.h"

namespace velmor::platform {
namespace {

// The profile functions want terminated strings; std::u16string_view is not.
std::wstring Z(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

struct ProfileReader::Impl {
  std::wstring path;
};

ProfileReader::ProfileReader(std::u16string path) : impl_(std::make_unique<Impl>()) {
  impl_->path = Z(path);
}
ProfileReader::~ProfileReader() = default;
ProfileReader::ProfileReader(ProfileReader&&) noexcept = default;
ProfileReader& ProfileReader::operator=(ProfileReader&&) noexcept = default;

std::u16string ProfileReader::ReadString(std::u16string_view section, std::u16string_view key,
                                         std::u16string_view defaultText, unsigned capacity) const {
  if (capacity == 0) return {};
  std::vector<wchar_t> buffer(capacity, L'\0');
  const DWORD length = GetPrivateProfileStringW(Z(section).c_str(), Z(key).c_str(), Z(defaultText).c_str(),
                                                buffer.data(), capacity, impl_->path.c_str());
  return std::u16string(buffer.begin(), buffer.begin() + length);
}

unsigned ProfileReader::ReadInt(std::u16string_view section, std::u16string_view key, int defaultValue) const {
  return GetPrivateProfileIntW(Z(section).c_str(), Z(key).c_str(), defaultValue, impl_->path.c_str());
}

bool ProfileReader::HasSection(std::u16string_view section) const {
  // The names come as one buffer of terminated strings; grow it until they fit.
  std::vector<wchar_t> names(4096);
  for (;;) {
    const DWORD length = GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()),
                                                        impl_->path.c_str());
    if (length + 2 < names.size() || names.size() >= (1u << 24)) break;
    names.resize(names.size() * 4);
  }
  for (const wchar_t* name = names.data(); *name != L'\0'; name += wcslen(name) + 1) {
    if (CompareStringOrdinal(name, -1, Z(section).c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  }
  return false;
}

std::u16string ReadProfileString(const std::u16string& path, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view defaultText, unsigned capacity) {
  return ProfileReader(path).ReadString(section, key, defaultText, capacity);
}

bool WriteProfileEntry(const std::u16string& path, std::u16string_view section, std::u16string_view key,
                        const std::optional<std::u16string>& value) {
  const std::wstring text = value ? Z(*value) : std::wstring();
  return WritePrivateProfileStringW(Z(section).c_str(), Z(key).c_str(), value ? text.c_str() : nullptr,
                                    Z(path).c_str()) != FALSE;
}

}  // namespace velmor::platform
