// The registry: the library application's App Paths registration (read) and,
// on Windows, the per-user Run key. On POSIX the registry is a stand-in INI
// file, $XDG_CONFIG_HOME/VelmorManager/registry.ini (~/.config/... when the
// variable is unset), with one section per key named by its full path
// beginning with the hive, and value names as keys.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velmor::platform {

enum class RegistryHive { CurrentUser, LocalMachine };
enum class RegistryAccess { Read, Write };  // 0x20019 and 0x20006 on Windows

class RegistryKey {
 public:
  // An open key, or nullptr when it does not open. The key is closed when the
  // object goes.
  static std::unique_ptr<RegistryKey> Open(RegistryHive hive, const std::u16string& path, RegistryAccess access);
  virtual ~RegistryKey() = default;

  // The value's text when it exists and is a string (REG_SZ or REG_EXPAND_SZ,
  // not expanded); std::nullopt otherwise.
  virtual std::optional<std::u16string> QueryString(const std::u16string& name) const = 0;
  // Sets a REG_SZ value, replacing earlier data. False when it cannot be set.
  virtual bool SetString(const std::u16string& name, const std::u16string& text) = 0;
  // Deletes a value; an absent value is no error.
  virtual bool DeleteValue(const std::u16string& name) = 0;
};

#ifndef _WIN32
// Where the POSIX stand-in lives.
std::u16string RegistryStandInPath();
#endif

}  // namespace velmor::platform
