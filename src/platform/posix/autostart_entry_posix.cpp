// Start at log-on through an XDG autostart entry. The Exec= line holds the
// executable's path as it stands, so that the same prefix rule as on Windows
// decides whether the entry belongs to this copy.
#include <unistd.h>

#include <string>

#include "platform/autostart_entry.h"
#include "platform/posix/file_helpers.h"
#include "platform/text.h"

namespace velmor::platform {
namespace {

std::string AutostartFolder() { return posix::ConfigHome() + "/autostart"; }
std::string EntryPath() { return AutostartFolder() + "/VelmorManager.desktop"; }

}  // namespace

std::optional<std::u16string> ReadAutoStartCommand() {
  // Desktop entries are UTF-8 without a byte-order mark; the first Exec= of
  // the [Desktop Entry] group counts.
  const std::optional<std::string> content = posix::ReadWholeFile(EntryPath());
  if (!content) return std::nullopt;
  bool inMainGroup = false;
  std::size_t start = 0;
  while (start < content->size()) {
    std::size_t end = content->find('\n', start);
    if (end == std::string::npos) end = content->size();
    std::string_view line(content->data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
    } else if (inMainGroup && line.substr(0, 5) == "Exec=") {
      return FromUtf8(line.substr(5));
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool WriteAutoStartCommand(const std::u16string& executablePath) {
  if (!posix::MakeFolders(AutostartFolder())) return false;
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=VelmorManager\n"
      "Comment=Serves the document library to the portable client\n"
      "Exec=" +
      ToUtf8(executablePath) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return posix::ReplaceFileContent(EntryPath(), entry);
}

bool DeleteAutoStartCommand() {
  const std::string path = EntryPath();
  return ::unlink(path.c_str()) == 0 || ::access(path.c_str(), F_OK) != 0;
}

}  // namespace velmor::platform
