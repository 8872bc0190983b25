// The registry stand-in: an INI file in UTF-8 with one section per key, named
// by its full path beginning with the hive, and value names as keys. Every
// value is a string. A key opens for reading when its section exists; for
// writing it always opens, and its section is made by the first value set.
#include "platform/posix/file_helpers.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace velmor::platform {
namespace {

class StandInKey final : public RegistryKey {
 public:
  StandInKey(std::u16string file, std::u16string section) : file_(std::move(file)), section_(std::move(section)) {}

  std::optional<std::u16string> QueryString(const std::u16string& name) const override {
    constexpr unsigned kCapacity = 32768;  // the registry's own limit for a value we read
    return ProfileReader(file_).Lookup(section_, name, kCapacity);
  }

  bool SetString(const std::u16string& name, const std::u16string& text) override {
    if (!posix::MakeFolders(posix::NativePath(FolderOf(file_)))) return false;
    return WriteProfileEntry(file_, section_, name, text);
  }

  bool DeleteValue(const std::u16string& name) override {
    return WriteProfileEntry(file_, section_, name, std::nullopt);
  }

 private:
  static std::u16string FolderOf(const std::u16string& path) { return path.substr(0, path.rfind(u'/')); }

  std::u16string file_;
  std::u16string section_;
};

}  // namespace

std::u16string RegistryStandInPath() { return FromUtf8(posix::ConfigHome()) + u"/VelmorManager/registry.ini"; }

std::unique_ptr<RegistryKey> RegistryKey::Open(RegistryHive hive, const std::u16string& path, RegistryAccess access) {
  const std::u16string hiveName = hive == RegistryHive::CurrentUser ? u"HKEY_CURRENT_USER" : u"HKEY_LOCAL_MACHINE";
  const std::u16string section = hiveName + u"\\" + path;
  const std::u16string file = RegistryStandInPath();
  if (access == RegistryAccess::Read && !ProfileReader(file).HasSection(section)) return nullptr;
  return std::make_unique<StandInKey>(file, section);
}

}  // namespace velmor::platform
