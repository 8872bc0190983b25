// INI profile files with the semantics of the Windows profile functions:
// section and key names match without regard to case, the first match wins,
// blanks around names and values are trimmed, one pair of surrounding quotes is
// stripped, and a value is cut to the capacity minus one character.
//
// On Windows every call goes to GetPrivateProfileStringW and friends. On POSIX
// the file is parsed once when a ProfileReader is made, so that reading many
// keys of one file does not parse it once per key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {

class ProfileReader {
 public:
  // The file is read now (POSIX) or at each call (Windows); a missing or
  // unreadable file reads as empty. On Windows the file is opened and read
  // once now as well, only to tell an unreadable file from a missing one.
  explicit ProfileReader(std::u16string path);
  ~ProfileReader();
  ProfileReader(ProfileReader&&) noexcept;
  ProfileReader& operator=(ProfileReader&&) noexcept;

  // The key's value, or defaultText when the file, section or key is absent
  // (trailing blanks of defaultText are dropped, as Windows does). The result
  // holds at most capacity - 1 characters; capacity 0 gives the empty text.
  std::u16string ReadString(std::u16string_view section, std::u16string_view key, std::u16string_view defaultText,
                            unsigned capacity) const;

  // The key's value as ReadString gives it, or std::nullopt when the file,
  // section or key is absent: an empty value is told apart from none.
  std::optional<std::u16string> Lookup(std::u16string_view section, std::u16string_view key, unsigned capacity) const;

  // GetPrivateProfileIntW: the value read as a decimal integer, defaultValue
  // when the key is absent or empty.
  unsigned ReadInt(std::u16string_view section, std::u16string_view key, int defaultValue) const;

  // Whether the file holds a section of that name.
  bool HasSection(std::u16string_view section) const;

  // A section's key names, asked of the file once, for a reader that tries
  // many keys of which most are missing: on Windows every read opens and
  // checks the file again. Holds(key) is false only for a key that the
  // section does not hold, whose ReadString is its default.
  class KeyNames {
   public:
    bool Holds(std::u16string_view key) const;

   private:
    friend class ProfileReader;
    bool listed_ = false;  // false: every key may be there
    std::vector<std::u16string> names_;
  };
  KeyNames KeysOf(std::u16string_view section) const;

  // Whether the file exists but could not be opened or read when the reader
  // was made: a folder or device in its place, no descriptor or memory left,
  // an I/O error, no permission (on POSIX also a file too large to be a
  // profile, which the reader refuses). It then
  // reads as empty, like a missing file; a caller for whom a missing file's
  // defaults would be a wrong answer asks this first. False for a file that
  // is not there.
  bool Unreadable() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-off read, for callers that read a single key of a file.
inline std::u16string ReadProfileString(const std::u16string& path, std::u16string_view section,
                                        std::u16string_view key, std::u16string_view defaultText, unsigned capacity) {
  return ProfileReader(path).ReadString(section, key, defaultText, capacity);
}

// WritePrivateProfileStringW: creates the file, section and key as needed;
// std::nullopt deletes the key. Every other line of the file is kept as it was.
// Returns false when the file cannot be written.
bool WriteProfileEntry(const std::u16string& path, std::u16string_view section, std::u16string_view key,
                       const std::optional<std::u16string>& value);

}  // namespace velmor::platform
