// One table of profile-file cases, run against our POSIX reader and writer
// natively and against the Windows profile functions under wine: both sides
// must give the same answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/profile.h"
#include "support/temp_folder.h"

namespace velmor::platform {
namespace {

using test::TempFolder;

// Only the converted bytes are kept and no mark goes in front, so cases built with this check how
// a file is read when nothing at its start tells the encoding.
std::string Cp932(std::u16string_view text) { return WideToCp932(text).bytes; }
std::string Utf8Bom(std::string_view utf8) { return "\xEF\xBB\xBF" + std::string(utf8); }

// One row is a file, a question put to it and the text that must come back. A plain literal ends
// at its first null byte when it becomes a std::string, so UTF-16 contents have to arrive as a
// string already built, as the rows with ToUtf16LeWithMark do.
struct ReadCase {
  const char* name;
  // An empty string is not the same as none: it makes a file of zero bytes.
  std::optional<std::string> file;  // bytes of the file; none: no file at all
  std::u16string section;
  std::u16string key;
  std::u16string defaultText;
  // Counts the place of an ending null, so at most capacity - 1 UTF-16 units come back: 5 turns
  // "abcdefghij" into "abcd", and 1 leaves the empty text. The count is of converted text, not of
  // file bytes: with 4, the code page 932 row still gives three whole characters, which take six
  // bytes in the file.
  unsigned capacity;
  std::u16string expected;
};

// The rows are built during static initialization, before main runs, so the conversion functions
// called here must not depend on globals of other source files that are themselves set up at run
// time. Where a row expects a value from the file, its default is a different text, so that
// falling back to the default cannot pass for finding the key.
const ReadCase kReadCases[] = {
    {"plain key", "[Sec]\r\nKey=Value\r\n", u"Sec", u"Key", u"None", 200, u"Value"},
    {"names in other letter case", "[LinkFolder]\r\nLinkFolder1=D:\\A\r\n", u"LINKFOLDER", u"linkfolder1", u"None", 200,
     u"D:\\A"},
    {"first of duplicate keys wins", "[S]\r\nK=one\r\nK=two\r\n", u"S", u"K", u"None", 200, u"one"},
    {"first of duplicate sections answers", "[S]\r\nA=1\r\n[s]\r\nA=2\r\n", u"S", u"A", u"None", 200, u"1"},
    {"blanks around the equals sign and the value", "[S]\r\n  K  =   v a l   \r\n", u"S", u"K", u"None", 200, u"v a l"},
    {"tabs around the value", "[S]\r\nK\t=\tx\t\r\n", u"S", u"K", u"None", 200, u"x"},
    {"blanks around the section line", "  [S]  \r\nK=x\r\n", u"S", u"K", u"None", 200, u"x"},
    {"blanks around the names asked for", "[S]\r\nK=x\r\n", u" S ", u" K ", u"None", 200, u"x"},
    {"double quotes are stripped", "[S]\r\nK=\"quoted value\"\r\n", u"S", u"K", u"None", 200, u"quoted value"},
    {"single quotes are stripped", "[S]\r\nK='single'\r\n", u"S", u"K", u"None", 200, u"single"},
    {"only one pair of quotes goes", "[S]\r\nK=\"\"x\"\"\r\n", u"S", u"K", u"None", 200, u"\"x\""},
    {"an unbalanced quote stays", "[S]\r\nK=\"open\r\n", u"S", u"K", u"None", 200, u"\"open"},
    {"mixed quotes stay", "[S]\r\nK=\"mixed'\r\n", u"S", u"K", u"None", 200, u"\"mixed'"},
    {"two quotes give the empty text", "[S]\r\nK=\"\"\r\n", u"S", u"K", u"None", 200, u""},
    {"an equals sign inside the value", "[S]\r\nK=a=b\r\n", u"S", u"K", u"None", 200, u"a=b"},
    {"an empty value is not the default", "[PageInfo]\r\nPage3Flag=\r\n", u"PageInfo", u"Page3Flag", u"-1", 200, u""},
    {"a line without equals sign gives the default", "[S]\r\nK\r\n", u"S", u"K", u"None", 200, u"None"},
    {"a comment line does not hide the key after it", "[S]\r\n;K=comment\r\nK=real\r\n", u"S", u"K", u"None", 200,
     u"real"},
    {"a key before any section belongs to none", "K=x\r\n[S]\r\nA=1\r\n", u"S", u"K", u"None", 200, u"None"},
    {"a key of the next section is not found", "[S]\r\nA=1\r\n[T]\r\nK=x\r\n", u"S", u"K", u"None", 200, u"None"},
    {"missing file gives the default", std::nullopt, u"S", u"K", u"None", 200, u"None"},
    {"missing section gives the default", "[Other]\r\nK=x\r\n", u"S", u"K", u"None", 200, u"None"},
    {"missing key gives the default", "[S]\r\nOther=x\r\n", u"S", u"K", u"0", 200, u"0"},
    {"an empty file gives the default", "", u"S", u"K", u"none", 200, u"none"},
    {"trailing blanks of the default are dropped", "[S]\r\n", u"S", u"K", u"abc  ", 200, u"abc"},
    {"a longer value is cut to capacity - 1", "[S]\r\nK=abcdefghij\r\n", u"S", u"K", u"None", 5, u"abcd"},
    {"a value of exactly capacity - 1 fits", "[S]\r\nK=abcd\r\n", u"S", u"K", u"None", 5, u"abcd"},
    {"capacity 1 leaves room for nothing", "[S]\r\nK=abc\r\n", u"S", u"K", u"None", 1, u""},
    {"a longer default is cut too", "[S]\r\n", u"S", u"K", u"None", 3, u"No"},
    {"line feeds alone end lines", "[S]\nA=1\nK=lf\n", u"S", u"K", u"None", 200, u"lf"},
    {"the last line needs no line end", "[S]\r\nK=last", u"S", u"K", u"None", 200, u"last"},
    {"UTF-16LE with byte-order mark", platform::ToUtf16LeWithMark(u"[BinderInfo]\r\nTitle=日本語の表題\r\n"),
     u"BinderInfo", u"Title", u"None", 200, u"日本語の表題"},
    {"UTF-16LE names in other letter case", platform::ToUtf16LeWithMark(u"[folderinfo]\r\nnamelist=書庫A,書庫B\r\n"),
     u"FolderInfo", u"NameList", u"None", 2048, u"書庫A,書庫B"},
    {"UTF-8 with byte-order mark", Utf8Bom("[FolderInfo]\r\nNameList=\xE6\x9B\xB8\xE5\xBA\xAB\r\n"), u"FolderInfo",
     u"NameList", u"None", 200, u"書庫"},
    {"code page 932 without mark", Cp932(u"[情報]\r\n表題=ソ連の表\r\n"), u"情報", u"表題", u"None", 200, u"ソ連の表"},
    {"code page 932 half-width katakana", Cp932(u"[S]\r\nK=ｶﾀｶﾅ\r\n"), u"S", u"K", u"None", 200, u"ｶﾀｶﾅ"},
    {"code page 932 value cut by characters", Cp932(u"[S]\r\nK=日本語の表題\r\n"), u"S", u"K", u"None", 4, u"日本語"},
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

// Every row gets a folder of its own, so a file written for one row can never answer for another.
// The folder is declared before the path is used and lives until the read is done.
TEST_P(ProfileRead, GivesWhatWindowsGives) {
  const ReadCase& c = GetParam();
  TempFolder folder;
  // For a row without a file only the path is formed; nothing in the fresh folder carries that
  // name.
  const std::u16string path = c.file ? folder.WriteFile(u"case.ini", *c.file) : folder.Text(u"absent.ini");
  EXPECT_EQ(ReadProfileString(path, c.section, c.key, c.defaultText, c.capacity), c.expected) << c.name;
}

// No name generator is given, so GoogleTest numbers the tests by row, from /0 upwards. A row put
// in the middle shifts the numbers after it; the case name streamed on failure stays with its row.
INSTANTIATE_TEST_SUITE_P(Table, ProfileRead, ::testing::ValuesIn(kReadCases));

struct IntCase {
  const char* name;
  std::string file;
  // Stands in for an absent key or an empty value only. Text that is there but has no digits
  // counts as 0: "abc" with a default of 5 gives 0, not 5.
  int defaultValue;
  // Unsigned, so a negative number appears as its 32-bit wraparound: -5 becomes 4294967296 - 5 =
  // 4294967291.
  unsigned expected;
};

// Digits are read as decimal up to the first character that is not one: a leading zero does not
// mean octal, so "08080" is 8080, and "12abc" is 12. Blanks and a pair of quotes are gone before
// the digits are read.
const IntCase kIntCases[] = {
    {"leading zeros", "[Network]\r\nPortNO=08080\r\n", 0, 8080},
    {"digits then letters", "[Network]\r\nPortNO=12abc\r\n", 0, 12},
    {"no digits", "[Network]\r\nPortNO=abc\r\n", 5, 0},
    {"absent key", "[Network]\r\n", 7, 7},
    {"empty value gives the default", "[Network]\r\nPortNO=\r\n", 7, 7},
    {"blanks before the digits", "[Network]\r\nPortNO=  42 \r\n", 0, 42},
    {"quoted digits", "[Network]\r\nPortNO=\"443\"\r\n", 0, 443},
    {"a sign wraps around as unsigned", "[Network]\r\nPortNO=-5\r\n", 0, 4294967291u},
};

class ProfileInt : public ::testing::TestWithParam<IntCase> {};

// The section and the key are fixed here, so a new row must put its value under [Network] and
// PortNO, or it will only test the default.
TEST_P(ProfileInt, GivesWhatWindowsGives) {
  const IntCase& c = GetParam();
  TempFolder folder;
  const ProfileReader reader(folder.WriteFile(u"case.ini", c.file));
  EXPECT_EQ(reader.ReadInt(u"Network", u"PortNO", c.defaultValue), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileInt, ::testing::ValuesIn(kIntCases));

// The rows serve two suites, so each must hold for Lookup as well as for the section's key names.
// Both tests ask in section S, and the first always with capacity 5, so an expected value can have
// four UTF-16 units at most.
struct LookupCase {
  const char* name;
  std::optional<std::string> file;  // none: no file at all
  std::u16string key;
  // The key names test looks only at whether there is a value here, not at its text.
  std::optional<std::u16string> expected;
};

// Where ReadString gives its default, Lookup tells an empty value from none.
const LookupCase kLookupCases[] = {
    {"a value", "[S]\r\nK=Val\r\n", u"K", u"Val"},
    {"an empty value is there", "[S]\r\nK=\r\n", u"K", u""},
    {"two quotes are an empty value", "[S]\r\nK=\"\"\r\n", u"K", u""},
    {"names in other letter case, blanks around them", "[s]\r\n  k  =  x  \r\n", u" K ", u"x"},
    {"a value cut to capacity - 1", "[S]\r\nK=abcdefghij\r\n", u"K", u"abcd"},
    {"UTF-16LE", platform::ToUtf16LeWithMark(u"[S]\r\nK=日本語\r\n"), u"K", u"日本語"},
    {"a missing key", "[S]\r\nOther=x\r\n", u"K", std::nullopt},
    {"a key of the next section", "[S]\r\nA=1\r\n[T]\r\nK=x\r\n", u"K", std::nullopt},
    {"a missing section", "[T]\r\nK=x\r\n", u"K", std::nullopt},
    {"an empty file", "", u"K", std::nullopt},
    {"a missing file", std::nullopt, u"K", std::nullopt},
};

class ProfileLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ProfileLookup, TellsAnEmptyValueFromNone) {
  const LookupCase& c = GetParam();
  TempFolder folder;
  const std::u16string path = c.file ? folder.WriteFile(u"case.ini", *c.file) : folder.Text(u"absent.ini");
  // An optional holding the empty text is not equal to std::nullopt, so this comparison does keep
  // "K=" apart from a missing key.
  EXPECT_EQ(ProfileReader(path).Lookup(u"S", c.key, 5), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileLookup, ::testing::ValuesIn(kLookupCases));

// A key the section's names leave out reads as its default, and they leave
// out every missing key: the names may stand in for asking the file key by key.
class ProfileKeyNames : public ::testing::TestWithParam<LookupCase> {};

// Asks the same reader twice, once through the names and once through the value, so that a caller
// who skips the read for a name not held gets the same result as one who reads.
TEST_P(ProfileKeyNames, LeaveOutOnlyKeysThatReadAsTheirDefault) {
  const LookupCase& c = GetParam();
  TempFolder folder;
  const std::u16string path = c.file ? folder.WriteFile(u"case.ini", *c.file) : folder.Text(u"absent.ini");
  const ProfileReader reader(path);
  // The key goes in as the row has it, so Holds must itself overlook letter case and outer blanks:
  // " K " has to match a line that begins with "  k  =".
  const bool holds = reader.KeysOf(u"S").Holds(c.key);
  if (c.expected) {
    EXPECT_TRUE(holds) << c.name;
  }
  // The capacity of 20 leaves the seven letters of the default uncut, so any other answer means
  // that the file did have something under the key.
  if (!holds) {
    EXPECT_EQ(reader.ReadString(u"S", c.key, u"default", 20), u"default") << c.name;
  }
  // Checks both directions: a name held without its key would cost only a needless read, yet it
  // fails here too. A key with an empty value counts as held.
  EXPECT_EQ(holds, c.expected.has_value()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileKeyNames, ::testing::ValuesIn(kLookupCases));

// A section name is compared whole, without regard to case, and its backslashes are plain
// characters: a leading part of the name, up to one of them, is not a section of its own. A
// missing file has no sections and is not an error.
TEST(ProfileSections, ExistOnlyWhenTheFileNamesThem) {
  TempFolder folder;
  const ProfileReader reader(folder.WriteFile(u"s.ini", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\nPath=C:\\Lib\r\n"));
  EXPECT_TRUE(reader.HasSection(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\X"));
  EXPECT_TRUE(reader.HasSection(u"hkey_local_machine\\software\\x"));
  EXPECT_FALSE(reader.HasSection(u"HKEY_LOCAL_MACHINE\\SOFTWARE"));
  EXPECT_FALSE(ProfileReader(folder.Text(u"absent.ini")).HasSection(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\X"));
}

// The first write has to make the file, the second must add to a section already there, and the
// third must add a new section without losing the earlier one. The reader is made after the last
// write, so the test does not depend on when a reader loads its file.
TEST(ProfileWrite, CreatesFileSectionAndKeyAndReadsBack) {
  TempFolder folder;
  const std::u16string path = folder.Text(u"Velmor.INI");
  ASSERT_TRUE(WriteProfileEntry(path, u"LinkFolder", u"LinkFolder1", u"D:\\ライブラリ"));
  ASSERT_TRUE(WriteProfileEntry(path, u"LinkFolder", u"LinkFolder2", u""));
  ASSERT_TRUE(WriteProfileEntry(path, u"Network", u"PortNO", u"08080"));
  const ProfileReader reader(path);
  EXPECT_EQ(reader.ReadString(u"LinkFolder", u"LinkFolder1", u"None", 200), u"D:\\ライブラリ");
  // A key written empty stays in the file with an empty value.
  EXPECT_EQ(reader.ReadString(u"LinkFolder", u"LinkFolder2", u"None", 200), u"");
  // The writer stores the text as given, zero included; only ReadInt turns it into the number
  // 8080.
  EXPECT_EQ(reader.ReadInt(u"Network", u"PortNO", 0), 8080u);
}

TEST(ProfileWrite, ReplacesOneKeyAndKeepsTheOthers) {
  TempFolder folder;
  const std::u16string path =
      folder.WriteFile(u"p.ini", "[Common]\r\nAuthPass=old\r\nOther=keep\r\n[Network]\r\nPortNO=1\r\n");
  // The names differ from the file's in letter case on purpose. A writer that added a second line
  // after the old one would fail below, since the first of duplicate keys wins and "old" would
  // still be read.
  ASSERT_TRUE(WriteProfileEntry(path, u"common", u"authpass", u"new"));
  ASSERT_TRUE(WriteProfileEntry(path, u"Network", u"Extra", u"x"));
  const ProfileReader reader(path);
  // The default is empty in these reads, so a key lost in rewriting the file shows up as the empty
  // text and fails.
  EXPECT_EQ(reader.ReadString(u"Common", u"AuthPass", u"", 200), u"new");
  EXPECT_EQ(reader.ReadString(u"Common", u"Other", u"", 200), u"keep");
  EXPECT_EQ(reader.ReadString(u"Network", u"PortNO", u"", 200), u"1");
  EXPECT_EQ(reader.ReadString(u"Network", u"Extra", u"", 200), u"x");
}

TEST(ProfileWrite, DeletesAKeyOnRequest) {
  TempFolder folder;
  const std::u16string path = folder.WriteFile(u"p.ini", "[S]\r\nA=1\r\nB=2\r\n");
  // std::nullopt removes the key's line, while an empty text would keep the key with an empty
  // value.
  ASSERT_TRUE(WriteProfileEntry(path, u"S", u"A", std::nullopt));
  // Deleting a key that is not there counts as success, so callers need not look for it first.
  ASSERT_TRUE(WriteProfileEntry(path, u"S", u"Absent", std::nullopt));
  const ProfileReader reader(path);
  // A default that is not empty proves the key is gone: had it stayed with an empty value, the
  // answer would be the empty text.
  EXPECT_EQ(reader.ReadString(u"S", u"A", u"gone", 200), u"gone");
  EXPECT_EQ(reader.ReadString(u"S", u"B", u"", 200), u"2");
}

TEST(ProfileWrite, KeepsTheEncodingOfAUtf16File) {
  TempFolder folder;
  const std::u16string path = folder.WriteFile(u"u.ini", platform::ToUtf16LeWithMark(u"[S]\r\nA=表\r\n"));
  ASSERT_TRUE(WriteProfileEntry(path, u"S", u"B", u"題"));
  // The raw bytes are checked as well as the values, because reading back alone would also succeed
  // if the file had been rewritten in another encoding that the reader knows.
  const std::string bytes = folder.ReadFile(u"u.ini");
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const ProfileReader reader(path);
  // The old and the new text must both come back: a mark left in front of an entry added in
  // another encoding would pass the check above but not these.
  EXPECT_EQ(reader.ReadString(u"S", u"A", u"", 200), u"表");
  EXPECT_EQ(reader.ReadString(u"S", u"B", u"", 200), u"題");
}

// The writer makes a missing file but not a missing folder, and it reports the failure through its
// result.
TEST(ProfileWrite, FailsWhenTheFolderIsMissing) {
  TempFolder folder;
  EXPECT_FALSE(WriteProfileEntry(folder.Text(u"no-such-folder/p.ini"), u"S", u"K", u"v"));
}

}  // namespace
}  // namespace velmor::platform
