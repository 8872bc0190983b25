/*
 * Checks how catalogs and plain bytes go to disk and come back. The name tests settle which texts
 * count as a bare file name, and the rest write into a temporary folder of their own, then compare
 * the returned value, the stored bytes and the number of directory entries. That entry count is
 * how a leftover temporary file would show. A failed read is an empty optional, which stays
 * distinct from an empty file.
 */
#include "catalog/catalog_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "platform/text.h"
#include "support/temp_folder.h"

namespace velmor::catalog {
namespace {

namespace fs = std::filesystem;

// Only the exact names "." and ".." are refused for their dots, so "..." and ".hidden" pass. Both
// slashes and the colon are refused on each platform, which covers drive prefixes such as "C:x"
// and stream names such as "x:stream".
TEST(CatalogFileNameTest, RefusesNamesThatLeaveTheDataFolder) {
  const struct {
    const char16_t* name;
    bool plain;
  } cases[] = {
      {u"catalog.dat", true}, {u"カタログ", true}, {u"...", true},    {u".hidden", true}, {u"a b", true},
      {u"CONSOLE", true},     {u"COM10", true},    {u"", false},      {u".", false},      {u"..", false},
      {u"a/b", false},        {u"a\\b", false},    {u"..\\x", false}, {u"C:x", false},    {u"x:stream", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << platform::ToUtf8(c.name);
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone, the text
  // would end at "a", a plain name.
  EXPECT_FALSE(IsPlainFileName(std::u16string(u"a\0b", 3)));
}

// On Windows a device name opens the device in any folder, so a catalog
// "written" there would be lost. Elsewhere these are ordinary names.
TEST(CatalogFileNameTest, ReservedDeviceNamesOnlyOnWindows) {
  // Case, an extension and trailing dots or spaces do not stop a match. "COM10" and "CONSOLE"
  // above show that a longer stem is no device.
  const char16_t* const devices[] = {u"CON",      u"con",    u"Prn",   u"AUX",    u"NUL",     u"nul.txt",
                                     u"COM1",     u"com9.x", u"LPT1",  u"lpt9",   u"COM0",    u"CON.tar.gz",
                                     u"NUL .dat", u"CON.",   u"AUX  ", u"CONIN$", u"conout$", u"COM\u00B9"};
  for (const char16_t* name : devices) {
#ifdef _WIN32
    EXPECT_FALSE(IsPlainFileName(name)) << platform::ToUtf8(name);
#else
    EXPECT_TRUE(IsPlainFileName(name)) << platform::ToUtf8(name);
#endif
  }
}

TEST(CatalogFileTest, WritesReplacesAndReadsBack) {
  test::TempFolder folder;
  const std::u16string path = folder.Text(u"カタログ.dat");
  CJxLibDataManager big;
  big.linkFolderRecords.emplace_back(u"L");
  // Fifty names of 300 units at two bytes each make over 30,000 bytes, so leftovers of this
  // catalog would show after the small one is written.
  for (int i = 0; i < 50; ++i) big.linkFolderRecords[0].syokos.emplace_back(std::u16string(300, u'書'));
  CJxLibDataManager small;
  small.linkFolderRecords.emplace_back(u"S");

  ASSERT_TRUE(WriteCatalogFile(path, big));
  EXPECT_EQ(ReadCatalogFile(path), big);
  // A shorter catalog leaves nothing of the longer one behind.
  ASSERT_TRUE(WriteCatalogFile(path, small));
  EXPECT_EQ(ReadCatalogFile(path), small);
  const std::vector<std::uint8_t> expected = EncodeCatalog(small);
  EXPECT_EQ(folder.ReadFile(u"カタログ.dat"), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

TEST(CatalogFileTest, UnreadableOrDamagedFilesReadAsNothing) {
  test::TempFolder folder;
  CJxLibDataManager catalog;
  catalog.linkFolderRecords.emplace_back(u"L");
  const std::vector<std::uint8_t> bytes = EncodeCatalog(catalog);
  // The whole encoding has 14 bytes: root count 4, name "L" 6, archive count 4. Dropping one cuts
  // the last count.
  folder.WriteFile(u"truncated", std::string(bytes.begin(), bytes.end() - 1));
  fs::create_directory(folder.Path() / "folder");

  EXPECT_FALSE(ReadCatalogFile(folder.Text(u"absent")));
  EXPECT_FALSE(ReadCatalogFile(folder.Text(u"truncated")));
  EXPECT_FALSE(ReadCatalogFile(folder.Text(u"folder")));
}

TEST(CatalogFileBytesTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  test::TempFolder folder;
  fs::create_directory(folder.Path() / "taken");
  folder.WriteFile(u"old", "old content");

  EXPECT_FALSE(platform::WriteFileBytes(folder.Text(u"taken"), "new"));
  EXPECT_FALSE(platform::WriteFileBytes(folder.Text(u"missing-folder") + platform::kPathSeparator + u"file", "new"));
  // If the path were cut at the NUL, this call would overwrite "old".
  EXPECT_FALSE(platform::WriteFileBytes(folder.Text(u"old") + std::u16string(1, u'\0') + u"x", "new"));

  EXPECT_TRUE(fs::is_directory(folder.Path() / "taken"));
  EXPECT_EQ(folder.ReadFile(u"old"), "old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 2);
}

TEST(CatalogFileBytesTest, AFileOverTheCapReadsAsNothing) {
  velmor::test::TempFolder folder;
  const std::u16string atCap = folder.WriteFile(u"at-cap.dat", "x");
  // Resizing sets the length without building a buffer of that size here. The cap itself is still
  // allowed; one byte more is not.
  std::filesystem::resize_file(std::filesystem::path(atCap), platform::kMaxWholeFileBytes);
  const std::u16string overCap = folder.WriteFile(u"over-cap.dat", "x");
  std::filesystem::resize_file(std::filesystem::path(overCap), platform::kMaxWholeFileBytes + 1);
  const std::optional<std::string> whole = platform::ReadFileBytes(atCap);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), platform::kMaxWholeFileBytes);
  ::testing::internal::CaptureStderr();  // POSIX says so on standard error
  EXPECT_EQ(platform::ReadFileBytes(overCap), std::nullopt);
  ::testing::internal::GetCapturedStderr();
}

TEST(CatalogFileBytesTest, ReadsWhatWasWrittenByteForByte) {
  test::TempFolder folder;
  std::string bytes;
  // 7 is odd, so i * 7 runs through all 256 byte values, including NUL, CR and LF, which a
  // text-mode or NUL-terminated path would alter.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
  const std::u16string path = folder.Text(u"バイト");

  ASSERT_TRUE(platform::WriteFileBytes(path, bytes));
  EXPECT_EQ(platform::ReadFileBytes(path), bytes);
  ASSERT_TRUE(platform::WriteFileBytes(path, ""));
  EXPECT_EQ(platform::ReadFileBytes(path), std::string());
  EXPECT_FALSE(platform::ReadFileBytes(folder.Text()));
}

}  // namespace
}  // namespace velmor::catalog
