#include "platform/autostart_entry.h"
#include "platform/registry.h"

namespace velmor::platform {
namespace {

const std::u16string kRunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::u16string kValueName = u"VelmorManager";

}  // namespace

std::optional<std::u16string> ReadAutoStartCommand() {
  const auto key = RegistryKey::Open(RegistryHive::CurrentUser, kRunKey, RegistryAccess::Read);
  if (!key) return std::nullopt;
  return key->QueryString(kValueName);
}

bool WriteAutoStartCommand(const std::u16string& executablePath) {
  const auto key = RegistryKey::Open(RegistryHive::CurrentUser, kRunKey, RegistryAccess::Write);
  return key && key->SetString(kValueName, executablePath);
}

bool DeleteAutoStartCommand() {
  const auto key = RegistryKey::Open(RegistryHive::CurrentUser, kRunKey, RegistryAccess::Write);
  return key && key->DeleteValue(kValueName);
}

}  // namespace velmor::platform
