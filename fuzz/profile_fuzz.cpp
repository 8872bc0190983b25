// Feeds arbitrary bytes to the POSIX profile reader and writer as the content
// of a profile file (settings profile, library index or binder settings). The
// first bytes pick a section and key; the rest is the file. Besides never
// crashing:
// - what the reader returns respects the capacity and never holds a line end;
// - after writing that key, it reads back as written, and every key that read
//   before in the file's first sections reads as it did, so a write never
//   disturbs another line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "platform/text.h"

namespace {

using velmor::platform::ProfileReader;
using velmor::platform::WriteProfileEntry;

// Names that real profiles use, and some that stress the matching rules.
constexpr std::u16string_view kSections[] = {u"Common", u"LinkFolder", u"PageInfo", u"BinderInfo", u"s", u"S"};
constexpr std::u16string_view kKeys[] = {u"AuthPass", u"LinkFolder1", u"Page1Flag", u"PageTotal", u"k", u"K"};

// A file of its own for this process, in memory where the system offers it.
const std::u16string& ProfilePath() {
  static const std::u16string path = [] {
    const char* shm = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return velmor::platform::FromUtf8(std::string(shm) + "/velmor-profile-fuzz-" + std::to_string(::getpid()) + ".ini");
  }();
  return path;
}

void WriteBytes(std::string_view bytes) {
  std::ofstream out(velmor::platform::ToUtf8(ProfilePath()), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::u16string_view section = kSections[data[0] % std::size(kSections)];
  const std::u16string_view key = kKeys[data[1] % std::size(kKeys)];
  const unsigned capacity = 1u + data[0] / std::size(kSections) % 40u;
  WriteBytes(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));

  std::vector<std::pair<std::u16string_view, std::u16string_view>> names;
  for (const auto s : kSections) {
    for (const auto k : kKeys) names.emplace_back(s, k);
  }
  std::vector<std::u16string> before;
  {
    const ProfileReader reader(ProfilePath());
    for (const auto& [s, k] : names) {
      const std::u16string value = reader.ReadString(s, k, u"none", 8192);
      Check(value.find_first_of(u"\r\n") == std::u16string::npos);
      before.push_back(value);
    }
    Check(reader.ReadString(section, key, u"none", capacity).size() < capacity);
    (void)reader.ReadInt(section, key, -1);
  }

  const std::u16string written = u"v" + velmor::platform::ToU16(size);
  if (!WriteProfileEntry(ProfilePath(), section, key, written)) std::abort();
  const ProfileReader after(ProfilePath());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& [s, k] = names[i];
    const std::u16string value = after.ReadString(s, k, u"none", 8192);
    if (velmor::platform::EqualsIgnoreCase(s, section) && velmor::platform::EqualsIgnoreCase(k, key)) {
      Check(value == written);
    } else {
      Check(value == before[i]);
    }
  }
  return 0;
}
