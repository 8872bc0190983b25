/*
 * Opens one registry key under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE and reads, writes and
 * deletes string values in it. Open builds the key object only after RegOpenKeyExW has succeeded,
 * so the methods use the HKEY unchecked and the destructor closes it. The access chosen at opening
 * decides what works later: queries need the read mask, setting and deleting the write mask.
 */
#include <windows.h>

#include <vector>

#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace velmor::platform {
namespace {

class Win32Key final : public RegistryKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { RegCloseKey(key_); }
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;

  std::optional<std::u16string> QueryString(const std::u16string& name) const override {
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer the call reports only the type and the size in bytes, and a missing value
    // ends here.
    if (RegQueryValueExW(key_, Wide(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // The data may lack its terminating null; leave room for one.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    // From here size is the buffer's capacity in bytes: "ab" stored with its null takes 6, which
    // makes 4 characters and so 8.
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key_, Wide(name), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::size_t length = size / sizeof(wchar_t);
    while (length > 0 && data[length - 1] == L'\0') --length;
    return std::u16string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  }

  bool SetString(const std::u16string& name, const std::u16string& text) override {
    // The data size counts the terminating null.
    const DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key_, Wide(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size) ==
           ERROR_SUCCESS;
  }

  bool DeleteValue(const std::u16string& name) override {
    const LSTATUS status = RegDeleteValueW(key_, Wide(name));
    // A value that was never there counts as deleted.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
  }

 private:
  HKEY key_;
};

}  // namespace

std::unique_ptr<RegistryKey> RegistryKey::Open(RegistryHive hive, const std::u16string& path, RegistryAccess access) {
  const HKEY root = hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const REGSAM mask = access == RegistryAccess::Read ? 0x20019 : 0x20006;  // KEY_READ, KEY_WRITE
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, Wide(path), 0, mask, &key) != ERROR_SUCCESS) return nullptr;
  return std::make_unique<Win32Key>(key);
}

}  // namespace velmor::platform
