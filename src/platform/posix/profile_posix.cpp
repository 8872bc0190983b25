// INI profile files on POSIX, read and written the way the Windows profile
// functions treat them (see profile.h). The file's encoding is told by its
// byte-order mark: UTF-16LE, UTF-8, or else the ANSI code page (932).
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/posix/file_helpers.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace velmor::platform {
namespace {

enum class Encoding { Ansi, Utf8Bom, Utf16LeBom };

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x1A; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

struct DecodedFile {
  Encoding encoding = Encoding::Ansi;
  std::u16string text;
};

DecodedFile Decode(const std::string& bytes) {
  DecodedFile file;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    file.encoding = Encoding::Utf16LeBom;
    file.text = FromUtf16Le(std::string_view(bytes).substr(2));
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    file.encoding = Encoding::Utf8Bom;
    file.text = FromUtf8(std::string_view(bytes).substr(3));
  } else {
    file.text = AnsiToWide(bytes);
  }
  return file;
}

// The bytes of a profile in the given encoding; std::nullopt when the ANSI
// code page cannot hold the text.
std::optional<std::string> Encode(Encoding encoding, const std::u16string& text) {
  switch (encoding) {
    case Encoding::Utf16LeBom:
      return ToUtf16LeWithMark(text);
    case Encoding::Utf8Bom:
      return "\xEF\xBB\xBF" + ToUtf8(text);
    case Encoding::Ansi: {
      NarrowText narrow = WideToAnsi(text);
      if (narrow.usedDefaultChar) return std::nullopt;
      return std::move(narrow.bytes);
    }
  }
  return std::nullopt;
}

// One physical line of a profile, classified.
struct Line {
  enum class Kind { Other, Section, Key };
  std::u16string_view content;  // without the line end
  std::u16string_view ending;   // "\r\n", "\n", "\r" or empty for the last line
  Kind kind = Kind::Other;
  std::u16string_view name;                  // section or key name, trimmed
  std::optional<std::u16string_view> value;  // a key's value, trimmed; none without "="
};

std::vector<Line> SplitLines(std::u16string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') ++end;
    std::size_t next = end;
    if (next < text.size() && text[next] == u'\r') ++next;
    if (next < text.size() && text[next] == u'\n' && (next == end || text[end] == u'\r')) ++next;
    Line line;
    line.content = text.substr(start, end - start);
    line.ending = text.substr(end, next - end);
    const std::u16string_view trimmed = Trim(line.content);
    if (!trimmed.empty() && trimmed.front() == u'[') {
      const std::size_t close = trimmed.rfind(u']');
      if (close != std::u16string_view::npos) {
        line.kind = Line::Kind::Section;
        line.name = Trim(trimmed.substr(1, close - 1));
      }
    }
    if (line.kind == Line::Kind::Other && !trimmed.empty()) {
      line.kind = Line::Kind::Key;
      const std::size_t eq = trimmed.find(u'=');
      if (eq == std::u16string_view::npos) {
        line.name = trimmed;
      } else {
        line.name = Trim(trimmed.substr(0, eq));
        line.value = Trim(trimmed.substr(eq + 1));
      }
    }
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// Index of the first section line with that name, or npos.
std::size_t FindSection(const std::vector<Line>& lines, std::u16string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == Line::Kind::Section && EqualsIgnoreCase(lines[i].name, section)) return i;
  }
  return std::u16string_view::npos;
}

// Index of the first key line with that name inside the section that starts at
// sectionLine, or npos. Only the first section of a name is searched, as
// Windows does.
std::size_t FindKey(const std::vector<Line>& lines, std::size_t sectionLine, std::u16string_view key) {
  for (std::size_t i = sectionLine + 1; i < lines.size() && lines[i].kind != Line::Kind::Section; ++i) {
    if (lines[i].kind == Line::Kind::Key && EqualsIgnoreCase(lines[i].name, key)) return i;
  }
  return std::u16string_view::npos;
}

// Copies a value the way the profile functions hand it out: one pair of
// matching surrounding quotes (" or ') is dropped, and at most capacity - 1
// characters are kept.
std::u16string CopyEntry(std::u16string_view value, unsigned capacity, bool stripQuotes) {
  if (stripQuotes && value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  const std::size_t keep = capacity == 0 ? 0 : capacity - 1;
  return std::u16string(value.substr(0, std::min<std::size_t>(keep, value.size())));
}

}  // namespace

struct ProfileReader::Impl {
  bool fileRead = false;
  bool unreadable = false;
  std::u16string text;
  std::vector<Line> lines;  // views into text
};

ProfileReader::ProfileReader(std::u16string path) : impl_(std::make_unique<Impl>()) {
  const std::string nativePath = posix::NativePath(path);
  const std::optional<std::string> bytes = posix::ReadWholeFile(nativePath);
  if (!bytes) {
    // Asked after the failure, so that a file that was there but could not
    // be opened (no descriptor left) or read is never taken for none.
    impl_->unreadable = !posix::NothingAt(nativePath);
    return;
  }
  impl_->fileRead = true;
  impl_->text = Decode(*bytes).text;
  impl_->lines = SplitLines(impl_->text);
}
ProfileReader::~ProfileReader() = default;
ProfileReader::ProfileReader(ProfileReader&&) noexcept = default;
ProfileReader& ProfileReader::operator=(ProfileReader&&) noexcept = default;

std::u16string ProfileReader::ReadString(std::u16string_view section, std::u16string_view key,
                                         std::u16string_view defaultText, unsigned capacity) const {
  // Windows drops trailing blanks of the default text (all but its first character).
  while (defaultText.size() > 1 && defaultText.back() == u' ') defaultText.remove_suffix(1);
  if (!impl_->fileRead) return CopyEntry(defaultText, capacity, false);
  if (std::optional<std::u16string> value = Lookup(section, key, capacity)) return *std::move(value);
  return CopyEntry(defaultText, capacity, true);
}

std::optional<std::u16string> ProfileReader::Lookup(std::u16string_view section, std::u16string_view key,
                                                    unsigned capacity) const {
  section = Trim(section);
  key = Trim(key);
  if (key.empty()) return std::nullopt;
  const std::size_t sectionLine = FindSection(impl_->lines, section);
  if (sectionLine == std::u16string_view::npos) return std::nullopt;
  const std::size_t keyLine = FindKey(impl_->lines, sectionLine, key);
  if (keyLine == std::u16string_view::npos || !impl_->lines[keyLine].value) return std::nullopt;
  return CopyEntry(*impl_->lines[keyLine].value, capacity, true);
}

unsigned ProfileReader::ReadInt(std::u16string_view section, std::u16string_view key, int defaultValue) const {
  // GetPrivateProfileIntW reads at most 29 characters and converts them as
  // RtlUnicodeStringToInteger does in base 10: blanks, a sign, digits,
  // arithmetic modulo 2^32.
  const std::u16string text = ReadString(section, key, u"", 30);
  if (text.empty()) return static_cast<unsigned>(defaultValue);
  std::size_t i = 0;
  while (i < text.size() && text[i] <= u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  unsigned total = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) total = total * 10u + (text[i] - u'0');
  return negative ? 0u - total : total;
}

bool ProfileReader::Unreadable() const { return impl_->unreadable; }

ProfileReader::KeyNames ProfileReader::KeysOf(std::u16string_view section) const {
  KeyNames keys;
  keys.listed_ = true;
  if (!impl_->fileRead) return keys;
  const std::size_t sectionLine = FindSection(impl_->lines, Trim(section));
  if (sectionLine == std::u16string_view::npos) return keys;
  for (std::size_t i = sectionLine + 1; i < impl_->lines.size() && impl_->lines[i].kind != Line::Kind::Section; ++i) {
    if (impl_->lines[i].kind == Line::Kind::Key) keys.names_.emplace_back(impl_->lines[i].name);
  }
  return keys;
}

bool ProfileReader::KeyNames::Holds(std::u16string_view key) const {
  if (!listed_) return true;
  key = Trim(key);
  return !key.empty() && std::any_of(names_.begin(), names_.end(),
                                     [&](const std::u16string& name) { return EqualsIgnoreCase(name, key); });
}

bool ProfileReader::HasSection(std::u16string_view section) const {
  return FindSection(impl_->lines, Trim(section)) != std::u16string_view::npos;
}

bool WriteProfileEntry(const std::u16string& path, std::u16string_view section, std::u16string_view key,
                       const std::optional<std::u16string>& value) {
  section = Trim(section);
  key = Trim(key);
  if (key.empty()) return false;
  const std::string nativePath = posix::NativePath(path);
  const std::optional<std::string> bytes = posix::ReadWholeFile(nativePath);
  // A new file is UTF-8 with a byte-order mark, so that any text fits.
  DecodedFile file = bytes ? Decode(*bytes) : DecodedFile{Encoding::Utf8Bom, {}};
  const std::vector<Line> lines = SplitLines(file.text);

  // New lines follow the file's own line ends; CRLF in a new file.
  std::u16string newline = u"\r\n";
  for (const Line& line : lines) {
    if (!line.ending.empty()) {
      newline = std::u16string(line.ending);
      break;
    }
  }
  const std::u16string keyLine = value ? std::u16string(key) + u"=" + *value : std::u16string();

  // Edits are made on whole lines; everything else is copied as it stands.
  std::size_t replaceAt = std::u16string_view::npos;  // line to replace (or drop)
  std::size_t insertAfter = std::u16string_view::npos;
  const std::size_t sectionLine = FindSection(lines, section);
  if (sectionLine != std::u16string_view::npos) {
    replaceAt = FindKey(lines, sectionLine, key);
    if (replaceAt == std::u16string_view::npos) {
      if (!value) return true;  // nothing to delete
      insertAfter = sectionLine;
      for (std::size_t i = sectionLine + 1; i < lines.size() && lines[i].kind != Line::Kind::Section; ++i) {
        if (lines[i].kind != Line::Kind::Other || !Trim(lines[i].content).empty()) insertAfter = i;
      }
    }
  } else if (!value) {
    return true;
  }

  std::u16string out;
  out.reserve(file.text.size() + keyLine.size() + section.size() + 8);
  auto appendLine = [&](std::u16string_view content, std::u16string_view ending) {
    out += content;
    out += ending.empty() ? std::u16string_view(newline) : ending;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == replaceAt) {
      if (value) {
        // The key keeps the spelling that the file gave it.
        appendLine(std::u16string(lines[i].name) + u"=" + *value, lines[i].ending);
      }
      continue;
    }
    appendLine(lines[i].content, lines[i].ending);
    if (i == insertAfter) appendLine(keyLine, newline);
  }
  if (sectionLine == std::u16string_view::npos) {
    if (!out.empty()) out += newline;
    appendLine(u"[" + std::u16string(section) + u"]", newline);
    appendLine(keyLine, newline);
  }

  std::optional<std::string> encoded = Encode(file.encoding, out);
  if (!encoded) {
    // The ANSI code page cannot hold the new text: rather than lose
    // characters, the file moves to UTF-8 with a byte-order mark.
    encoded = Encode(Encoding::Utf8Bom, out);
  }
  return posix::ReplaceFileContent(nativePath, *encoded);
}

}  // namespace velmor::platform
