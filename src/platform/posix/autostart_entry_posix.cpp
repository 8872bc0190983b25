// Start at log-on through an XDG autostart entry. Exec= names the server
// and Path= the folder whose Velmor.INI it is to read: a desktop session
// would otherwise start it in $HOME. Exec= is written and read with the
// XDG desktop-entry rules (string escapes, then quoting), so a
// folder with blanks or shell characters in its name starts as it is named.
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/autostart_entry.h"
#include "platform/file_system.h"
#include "platform/posix/file_helpers.h"
#include "platform/text.h"

namespace velmor::platform {
namespace {

std::string AutostartFolder() { return posix::ConfigHome() + "/autostart"; }
std::string EntryPath() { return AutostartFolder() + "/VelmorManager.desktop"; }

// Characters that make an Exec= word need quotes.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";

// The escapes of a string value: the backslash itself and the control
// characters that a line cannot hold.
std::string EscapeString(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeString(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += text[i];
    }
  }
  return out;
}

// One Exec= word before the string escapes: "%" doubled (a field code
// otherwise; no program path gets here with one, see CanAutoStartProgram,
// but the rule stays whole), quoted when it holds a reserved character, and inside the
// quotes the four characters that the quoting rule escapes.
std::string QuoteExecWord(std::string_view word) {
  std::string body;
  for (const char c : word) {
    if (c == '%') body += '%';
    body += c;
  }
  if (body.find_first_of(kReservedInExec) == std::string::npos && !body.empty()) return body;
  std::string quoted = "\"";
  for (const char c : body) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// The words of an Exec= value once its string escapes are undone;
// std::nullopt for a quote that is never closed.
std::optional<std::vector<std::string>> SplitExec(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
    } else if (c == '"') {
      inWord = true;
      for (++i;; ++i) {
        if (i == value.size()) return std::nullopt;
        if (value[i] == '"') break;
        if (value[i] == '\\' && i + 1 < value.size() &&
            std::string_view("\"`$\\").find(value[i + 1]) != std::string_view::npos)
          ++i;
        word += value[i];
      }
    } else {
      inWord = true;
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  // "%%" is a plain "%"; what a session puts in for other field codes is
  // no part of the program's path.
  for (std::string& w : words) {
    std::string plain;
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w[i] == '%' && i + 1 < w.size() && w[i + 1] == '%') ++i;
      plain += w[i];
    }
    w = std::move(plain);
  }
  return words;
}

}  // namespace

std::u16string AutoStartProgramPath() { return FolderOfPath(ExecutablePath()) + u"velmor-manager"; }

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
      const auto words = SplitExec(UnescapeString(line.substr(5)));
      if (!words) return std::nullopt;
      std::string joined;
      for (const std::string& word : *words) joined += (joined.empty() ? "" : " ") + word;
      return FromUtf8(joined);
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool CanAutoStartProgram(const std::u16string& programPath) { return programPath.find(u'%') == std::u16string::npos; }

bool WriteAutoStartCommand(const std::u16string& programPath, const std::u16string& workingFolder) {
  // An entry that a session would show as valid but never start is worse
  // than none: the setting would read "on" and the server never come.
  if (!CanAutoStartProgram(programPath)) return false;
  if (!posix::MakeFolders(AutostartFolder())) return false;
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=VelmorManager\n"
      "Comment=Serves the document library to the portable client\n"
      "Exec=" +
      EscapeString(QuoteExecWord(ToUtf8(programPath))) + "\n";
  if (!workingFolder.empty()) entry += "Path=" + EscapeString(ToUtf8(workingFolder)) + "\n";
  entry +=
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return posix::ReplaceFileContent(EntryPath(), entry);
}

bool DeleteAutoStartCommand() {
  const std::string path = EntryPath();
  return ::unlink(path.c_str()) == 0 || ::access(path.c_str(), F_OK) != 0;
}

}  // namespace velmor::platform
