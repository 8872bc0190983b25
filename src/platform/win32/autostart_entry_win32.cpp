/*
 * Keeps the program's start at logon as one string value under the current user's Run key. Each
 * call opens the key anew, with just the access it needs, and closes it on return.
 */
#include "platform/autostart_entry.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace velmor::platform {
namespace {

const std::u16string kRunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::u16string kValueName = u"VelmorManager";

}  // namespace

std::u16string AutoStartProgramPath() { return ExecutablePath(); }

bool CanAutoStartProgram(const std::u16string& /*programPath*/) { return true; }

std::optional<std::u16string> ReadAutoStartCommand() {
  const auto key = RegistryKey::Open(RegistryHive::CurrentUser, kRunKey, RegistryAccess::Read);
  // A key that does not open reads the same as a missing value: no command is registered.
  if (!key) return std::nullopt;
  return key->QueryString(kValueName);
}

bool WriteAutoStartCommand(const std::u16string& programPath, const std::u16string& /*workingFolder*/) {
  const auto key = RegistryKey::Open(RegistryHive::CurrentUser, kRunKey, RegistryAccess::Write);
  return key && key->SetString(kValueName, programPath);
}

bool DeleteAutoStartCommand() {
  const auto key = RegistryKey::Open(RegistryHive::CurrentUser, kRunKey, RegistryAccess::Write);
  // An absent value counts as deleted, but a key that does not open gives false.
  return key && key->DeleteValue(kValueName);
}

}  // namespace velmor::platform
