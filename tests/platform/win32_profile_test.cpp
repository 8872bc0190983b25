// The Windows profile functions behind our writer keep every character: a new
// profile is Unicode, and an ANSI profile turns Unicode, every line kept,
// when it must take a text that the ANSI code page cannot hold.
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "platform/profile.h"
#include "support/temp_folder.h"

namespace velmor::platform {
namespace {

using test::TempFolder;

std::string Cp932(std::u16string_view text) { return WideToCp932(text).bytes; }

TEST(Win32ProfileWriter, NewFileIsUtf16LeWithMark) {
  TempFolder folder;
  const std::u16string path = folder.Text(u"Velmor.INI");
  ASSERT_TRUE(WriteProfileEntry(path, u"LinkFolder", u"LinkFolder1", u"C:\\𠮷野家"));
  ASSERT_TRUE(WriteProfileEntry(path, u"LinkFolder", u"LinkFolder2", u"D:\\한글"));
  EXPECT_EQ(folder.ReadFile(u"Velmor.INI"),
            platform::ToUtf16LeWithMark(u"[LinkFolder]\r\nLinkFolder1=C:\\𠮷野家\r\nLinkFolder2=D:\\한글\r\n"));
}

TEST(Win32ProfileWriter, AnsiFileTurnsUnicodeKeepingEveryLineRatherThanLoseCharacters) {
  const std::u16string before =
      u"; 設定ファイル\r\n"
      u"[LinkFolder]\r\n"
      u"LinkFolder1=D:\\ライブラリ\r\n"
      u"\r\n"
      u"[Common]\r\n"
      u"# 手書きのメモ\r\n"
      u"[Network]\r\n"
      u"PortNO=08080\r\n";
  struct Case {
    const char* name;
    std::u16string section, key, value;
  } const cases[] = {
      {"a value", u"LinkFolder", u"LinkFolder2", u"C:\\𠮷野家"},
      {"a value in a new section", u"Hangul", u"Folder", u"D:\\한글"},
      {"a key name", u"Common", u"메모", u"x"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::u16string path = folder.WriteFile(u"p.ini", Cp932(before));
    ASSERT_TRUE(WriteProfileEntry(path, c.section, c.key, c.value)) << c.name;
    const std::string after = folder.ReadFile(u"p.ini");
    // The old lines are all there, in UTF-16LE now (as the profile functions
    // write lines: wine drops the blanks around names and values on every
    // write); the new entry is in its section.
    EXPECT_EQ(after.substr(0, 2), "\xFF\xFE") << c.name;
    const std::u16string text = platform::FromUtf16Le(std::string_view(after).substr(2));
    std::size_t at = 0;
    for (std::size_t end; (end = before.find(u"\r\n", at)) != std::u16string::npos; at = end + 2) {
      const std::u16string line = before.substr(at, end + 2 - at);
      EXPECT_NE(text.find(line), std::u16string::npos) << c.name << ": line " << at << " lost";
    }
    const ProfileReader reader(path);
    EXPECT_EQ(reader.ReadString(c.section, c.key, u"", 200), c.value) << c.name;
    EXPECT_EQ(reader.ReadString(u"LinkFolder", u"LinkFolder1", u"", 200), u"D:\\ライブラリ") << c.name;
    EXPECT_EQ(reader.ReadString(u"Network", u"PortNO", u"", 200), u"08080") << c.name;
  }
}

TEST(Win32ProfileWriter, AnsiFileStaysAnsiForTextsTheCodePageHolds) {
  TempFolder folder;
  const std::u16string path = folder.WriteFile(u"p.ini", "[S]\r\nA=1\r\n");
  ASSERT_TRUE(WriteProfileEntry(path, u"S", u"B", u"表"));
  ASSERT_TRUE(WriteProfileEntry(path, u"S", u"A", std::nullopt));
  EXPECT_EQ(folder.ReadFile(u"p.ini"), "[S]\r\nB=\x95\x5C\r\n");
}

TEST(Win32ProfileWriter, DeletingFromAMissingFileCreatesNothing) {
  TempFolder folder;
  EXPECT_TRUE(WriteProfileEntry(folder.Text(u"p.ini"), u"S", u"K", std::nullopt));
  EXPECT_TRUE(folder.ReadFile(u"p.ini").empty());
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "p.ini"));
}

}  // namespace
}  // namespace velmor::platform
