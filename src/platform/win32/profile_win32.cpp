// The settings profile through the Windows profile functions. They read and
// write a file that starts with a UTF-16LE byte-order mark as Unicode, and any
// other file in the ANSI code page, where a character that the code page
// lacks is written as "?" without a word. So a new file is made Unicode
// before the first write, and an ANSI file is converted, every line kept,
// before it takes a text that the code page cannot hold.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/win32/wide.h"

namespace velmor::platform {
namespace {

// Whether the profile functions take the file as Unicode: a UTF-16 mark
// (either byte order), or UTF-8's, which wine reads too.
bool HasUnicodeMark(std::string_view bytes) {
  return bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF" || bytes.substr(0, 3) == "\xEF\xBB\xBF";
}

// Makes the file at path ready to take the entry without losing a character;
// false when it cannot be (the file cannot be read or written).
bool PrepareForEntry(const std::u16string& path, std::u16string_view entry) {
  // The profile functions may hold the file in a cache; flushed, the file on
  // disk is what they know.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, WideCopy(path).c_str());
  const std::optional<std::string> bytes = ReadFileBytes(path);
  if (!bytes) {
    // A new file: the mark alone, and the profile functions write Unicode.
    return PathExists(path) || WriteFileBytes(path, kUtf16LeMark);
  }
  if (HasUnicodeMark(*bytes) || !WideToAnsi(entry).usedDefaultChar) return true;
  return WriteFileBytes(path, ToUtf16LeWithMark(AnsiToWide(*bytes)));
}

// Names that the profile functions hand out as one buffer of terminated
// strings (section names, or the key names of a section): read grows the
// buffer until they fit.
template <typename Read>
std::vector<std::wstring> NameList(Read read) {
  std::vector<wchar_t> buffer(4096);
  for (;;) {
    const DWORD length = read(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length + 2 < buffer.size() || buffer.size() >= (1u << 24)) break;
    buffer.resize(buffer.size() * 4);
  }
  std::vector<std::wstring> names;
  for (const wchar_t* name = buffer.data(); *name != L'\0'; name += wcslen(name) + 1) names.emplace_back(name);
  return names;
}

// The profile functions match section and key names without letter case.
template <typename Name>
bool ContainsIgnoringCase(const std::vector<Name>& names, std::u16string_view name) {
  const std::wstring wanted = WideCopy(name);
  for (const Name& candidate : names) {
    const std::wstring wide(candidate.begin(), candidate.end());
    if (CompareStringOrdinal(wide.c_str(), -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  }
  return false;
}

// Names in the file are matched without their surrounding blanks.
std::u16string_view TrimKey(std::u16string_view key) {
  while (!key.empty() && (key.front() == u' ' || key.front() == u'\t')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == u' ' || key.back() == u'\t')) key.remove_suffix(1);
  return key;
}

// The file that the profile functions open for a path: a bare name means a
// file of the Windows folder.
std::u16string FileOfProfile(const std::u16string& path) {
  if (path.find_first_of(u"\\/") != std::u16string::npos) return path;
  wchar_t folder[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return path;
  return FromWide(folder, length) + u"\\" + path;
}

}  // namespace

struct ProfileReader::Impl {
  std::wstring path;
  bool unreadable = false;
};

ProfileReader::ProfileReader(std::u16string path) : impl_(std::make_unique<Impl>()) {
  impl_->path = WideCopy(path);
  // The profile functions give the defaults for a file they cannot open, as
  // for one that is not there; only an open of our own tells the two apart.
  impl_->unreadable = !path.empty() && ProbeFile(FileOfProfile(path)) == FileAccess::Unreadable;
}
ProfileReader::~ProfileReader() = default;
ProfileReader::ProfileReader(ProfileReader&&) noexcept = default;
ProfileReader& ProfileReader::operator=(ProfileReader&&) noexcept = default;

std::u16string ProfileReader::ReadString(std::u16string_view section, std::u16string_view key,
                                         std::u16string_view defaultText, unsigned capacity) const {
  if (capacity == 0) return {};
  std::vector<wchar_t> buffer(capacity, L'\0');
  const DWORD length =
      GetPrivateProfileStringW(WideCopy(section).c_str(), WideCopy(key).c_str(), WideCopy(defaultText).c_str(),
                               buffer.data(), capacity, impl_->path.c_str());
  return std::u16string(buffer.begin(), buffer.begin() + length);
}

unsigned ProfileReader::ReadInt(std::u16string_view section, std::u16string_view key, int defaultValue) const {
  return GetPrivateProfileIntW(WideCopy(section).c_str(), WideCopy(key).c_str(), defaultValue, impl_->path.c_str());
}

std::optional<std::u16string> ProfileReader::Lookup(std::u16string_view section, std::u16string_view key,
                                                    unsigned capacity) const {
  // The profile functions give a default for an absent key, as for an empty
  // one; the section's key names tell the two apart.
  if (!KeysOf(section).Holds(key)) return std::nullopt;
  return ReadString(section, TrimKey(key), u"", capacity);
}

ProfileReader::KeyNames ProfileReader::KeysOf(std::u16string_view section) const {
  KeyNames keys;
  keys.listed_ = true;
  const std::wstring sectionName = WideCopy(section);
  const std::vector<std::wstring> names = NameList([&](wchar_t* buffer, DWORD size) {
    return GetPrivateProfileStringW(sectionName.c_str(), nullptr, L"", buffer, size, impl_->path.c_str());
  });
  for (const std::wstring& name : names) keys.names_.push_back(FromWide(name.c_str(), name.size()));
  return keys;
}

bool ProfileReader::KeyNames::Holds(std::u16string_view key) const {
  if (!listed_) return true;
  key = TrimKey(key);
  return !key.empty() && ContainsIgnoringCase(names_, key);
}

bool ProfileReader::Unreadable() const { return impl_->unreadable; }

bool ProfileReader::HasSection(std::u16string_view section) const {
  return ContainsIgnoringCase(NameList([&](wchar_t* buffer, DWORD size) {
                                return GetPrivateProfileSectionNamesW(buffer, size, impl_->path.c_str());
                              }),
                              section);
}

bool WriteProfileEntry(const std::u16string& path, std::u16string_view section, std::u16string_view key,
                       const std::optional<std::u16string>& value) {
  // Deleting a key needs no room for new characters.
  if (value && !PrepareForEntry(path, std::u16string(section) + std::u16string(key) + *value)) return false;
  const std::wstring text = value ? WideCopy(*value) : std::wstring();
  return WritePrivateProfileStringW(WideCopy(section).c_str(), WideCopy(key).c_str(), value ? text.c_str() : nullptr,
                                    WideCopy(path).c_str()) != FALSE;
}

}  // namespace velmor::platform
