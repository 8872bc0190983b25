/*
 * Checks the sample library generator that the scan tests build on: the small PDFs it makes, the
 * folders, index and settings files WriteLibrary lays out, and the registration of the result. A
 * test describes a library as a plan, has it written below a temporary folder, and then reads the
 * files back as raw bytes, through ProfileReader, or by asking whether they exist. The PDF tests
 * follow the offsets and lengths stored in the document and look at what they point to.
 */
#include "sample_library/sample_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalog_test_support.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/temp_folder.h"

namespace velmor::tools::sample_library {
namespace {

namespace fs = std::filesystem;
using test::Sep;

// The offset that the cross-reference table gives for object n.
std::size_t XrefOffset(const std::string& pdf, int n) {
  // The leading newline keeps the search from stopping inside "startxref"; adding 1 then steps
  // over it to the "x".
  const std::size_t table = pdf.find("\nxref\n0 ") + 1;
  // The inner search ends the "xref" line and the outer one the "0 6" line, so this is the start
  // of entry 0.
  const std::size_t firstEntry = pdf.find('\n', pdf.find('\n', table) + 1) + 1;
  // Entries are 20 bytes long and begin with a ten-digit offset: object 3 is read 60 bytes after
  // the first entry.
  return std::stoul(pdf.substr(firstEntry + static_cast<std::size_t>(n) * 20, 10));
}

TEST(SamplePdfTest, CrossReferencesAndLengthPointWhereTheyShould) {
  const std::string pdf = MinimalPdf("binder (x) \\ page 1");

  ASSERT_TRUE(pdf.starts_with("%PDF-1.4\n"));
  for (int n = 1; n <= 5; ++n) {
    // Eight characters cover "1 0 obj" and its newline, which fits as long as the object numbers
    // have one digit.
    EXPECT_EQ(pdf.compare(XrefOffset(pdf, n), 8, std::to_string(n) + " 0 obj\n"), 0) << "object " << n;
  }
  // Each table entry is exactly 20 bytes, the free entry first.
  EXPECT_NE(pdf.find("xref\n0 6\n0000000000 65535 f \n"), std::string::npos);
  // "startxref" and its newline are 10 characters; the number after them is the offset of the
  // table.
  const std::size_t startxref = pdf.rfind("startxref\n") + 10;
  EXPECT_EQ(pdf.compare(std::stoul(pdf.substr(startxref)), 5, "xref\n"), 0);
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));

  const std::size_t length = std::stoul(pdf.substr(pdf.find("/Length ") + 8));
  // The first match is the opening keyword, as "endstream" comes later; 7 characters lead to the
  // first byte of the content.
  const std::size_t stream = pdf.find("stream\n") + 7;
  // "endstream" must begin exactly where the length ends, so a newline closing the content has to
  // be counted in /Length.
  EXPECT_EQ(pdf.compare(stream + length, 10, "endstream\n"), 0);
  // The parentheses and the backslash of the text are escaped.
  EXPECT_NE(pdf.find("(binder \\(x\\) \\\\ page 1) Tj"), std::string::npos);
}

TEST(SamplePdfTest, PageTextNamesBinderAndPageInAscii) {
  EXPECT_EQ(PageText(u"Diary", 3), "binder Diary page 3");
  // Characters outside ASCII are written as their code points with nothing between them, which
  // keeps the page text within what the PDF string can show.
  EXPECT_EQ(PageText(u"バインダ", 12), "binder U+30D0U+30A4U+30F3U+30C0 page 12");
  EXPECT_EQ(HagakiText(u"a b", 2, 1), "binder a b page 2 hagaki 1");
  // Bytes that are not printable ASCII become three-digit octal escapes: 0x01 gives \001 and 0xFF
  // gives \377.
  EXPECT_NE(MinimalPdf("\x01\xFF").find("(\\001\\377)"), std::string::npos);
}

class SampleLibraryWriteTest : public ::testing::Test {
 protected:
  // The binder has four pages: an ordinary first one, a second with a hagaki file in place of a
  // page file, a third with file number 3, and a fourth that is listed but whose files are not
  // written.
  static LibraryPlan OneBinder(IniEncoding encoding) {
    BinderPlan binder = test::Binder(u"ExバインダA", u"題名", 2, 15, u"1");
    PagePlan hagaki;
    hagaki.filePageId = 0;
    hagaki.hagakiFile1 = u"表.pdf";
    PagePlan missing;
    missing.filePageId = 4;
    missing.writeFiles = false;
    PagePlan third;
    third.filePageId = 3;
    binder.pages = {PagePlan{}, hagaki, third, missing};
    LibraryPlan plan;
    plan.edition = Edition::Ent;
    plan.encoding = encoding;
    plan.roots = {test::Root(u"R", {test::Archive(u"書庫", {test::Cabinet(u"C", u"7", {binder})})})};
    return plan;
  }

  test::TempFolder out_;
};

TEST_F(SampleLibraryWriteTest, IndexFilesAreWrittenInTheChosenEncoding) {
  const WrittenLibrary cp932 = WriteLibrary(OneBinder(IniEncoding::Cp932), out_.Text(u"a"));
  const WrittenLibrary utf16 = WriteLibrary(OneBinder(IniEncoding::Utf16LeBom), out_.Text(u"b"));

  // The four bytes are the two characters of the archive name in code page 932; the file carries
  // no mark, unlike the UTF-16 one below.
  EXPECT_EQ(out_.ReadFile(u"a" + Sep() + u"R" + Sep() + u"Folder.ini"),
            "[FolderInfo]\r\nNameList=\x8F\x91\x8C\xC9\r\n");
  EXPECT_EQ(out_.ReadFile(u"b" + Sep() + u"R" + Sep() + u"Folder.ini"),
            platform::ToUtf16LeWithMark(u"[FolderInfo]\r\nNameList=書庫\r\n"));
  EXPECT_EQ(cp932.rootFolders, std::vector<std::u16string>{out_.Text(u"a") + Sep() + u"R" + Sep()});
  EXPECT_EQ(utf16.settingsFile, out_.Text(u"b") + Sep() + u"install" + Sep() + u"SorelLib.ini");
}

TEST_F(SampleLibraryWriteTest, BinderSettingsAndPageFilesFollowTheLibraryLayout) {
  const WrittenLibrary library = WriteLibrary(OneBinder(IniEncoding::Cp932), out_.Text());
  // The binder is listed as "ExバインダA", but its folder and files go without the "Ex".
  const std::u16string folder = library.rootFolders[0] + u"書庫" + Sep() + u"C" + Sep() + u"バインダA" + Sep();

  const platform::ProfileReader settings(folder + u"バインダA.ini");
  EXPECT_EQ(settings.ReadString(u"BinderInfo", u"Title", u"", 200), u"題名");
  EXPECT_EQ(settings.ReadString(u"BinderInfo", u"LabelType", u"", 200), u"2");
  EXPECT_EQ(settings.ReadString(u"BinderInfo", u"PageTotal", u"", 200), u"4");
  EXPECT_EQ(settings.ReadString(u"PageInfo", u"Page2FilePageID", u"", 200), u"0");
  EXPECT_EQ(settings.ReadString(u"PageInfo", u"Page2HagakiFile1", u"", 200), u"表.pdf");
  // The default comes back, which shows that an unused hagaki slot gets no key at all.
  EXPECT_EQ(settings.ReadString(u"PageInfo", u"Page2HagakiFile2", u"absent", 200), u"absent");
  EXPECT_EQ(settings.ReadString(u"PageInfo", u"Page3FilePageID", u"", 200), u"3");
  const platform::ProfileReader archive(library.rootFolders[0] + u"書庫" + Sep() + u"Folder.ini");
  EXPECT_EQ(archive.ReadString(u"FolderInfo", u"TypeIdOfC", u"", 200), u"7");

  // ReadFile takes a path relative to out_, so the temporary folder and the separator after it are
  // cut off. The first page's file has the binder's name without a number, the third page's file
  // below has the 3 appended.
  EXPECT_EQ(out_.ReadFile(folder.substr(out_.Text().size() + 1) + u"バインダA.pdf"),
            MinimalPdf("binder U+30D0U+30A4U+30F3U+30C0A page 1"));
  EXPECT_TRUE(fs::exists(fs::path(folder + u"バインダA3.pdf")));
  EXPECT_TRUE(fs::exists(fs::path(folder + u"Standard" + Sep() + u"表.pdf")));
  EXPECT_FALSE(fs::exists(fs::path(folder + u"バインダA4.pdf")));
  // The files counted are those of pages 1 and 3 and the hagaki file; page 4 is in PageTotal but
  // adds none.
  EXPECT_EQ(library.pageFiles, 3);
  EXPECT_EQ(library.bindersWithSettings, 1);
}

TEST_F(SampleLibraryWriteTest, OverridesReplaceAndRemoveDerivedKeys) {
  LibraryPlan plan = OneBinder(IniEncoding::Cp932);
  // An override of an existing key replaces its value in place, one of an unknown section is added
  // after the derived ones, and std::nullopt removes the key.
  plan.roots[0].overrides = {{u"FolderInfo", u"NameList", u"A,,B"}, {u"Extra", u"Key", u"1"}};
  plan.roots[0].archives[0].overrides = {{u"FolderInfo", u"NameList", std::nullopt}};

  const WrittenLibrary library = WriteLibrary(plan, out_.Text());

  EXPECT_EQ(out_.ReadFile(u"R" + Sep() + u"Folder.ini"), "[FolderInfo]\r\nNameList=A,,B\r\n[Extra]\r\nKey=1\r\n");
  const platform::ProfileReader archive(library.rootFolders[0] + u"書庫" + Sep() + u"Folder.ini");
  EXPECT_EQ(archive.ReadString(u"FolderInfo", u"NameList", u"None", 200), u"None");
}

TEST_F(SampleLibraryWriteTest, TextsThatCodePage932CannotHoldAreRefused) {
  LibraryPlan plan = OneBinder(IniEncoding::Cp932);
  // An emoji has no code in page 932, whereas UTF-16 holds it as a surrogate pair.
  plan.roots[0].archives[0].cabinets[0].binders[0].title = u"\U0001F600";

  EXPECT_THROW(WriteLibrary(plan, out_.Text()), SampleLibraryError);
  plan.encoding = IniEncoding::Utf16LeBom;
  // This writes to the same folder as the refused attempt, so whatever that one left must not
  // stand in the way.
  EXPECT_NO_THROW(WriteLibrary(plan, out_.Text()));
}

TEST_F(SampleLibraryWriteTest, OddNamesAreListedButGetNoFolder) {
  LibraryPlan plan;
  plan.roots = {test::Root(u"R", {test::Archive(u"..", {test::Cabinet(u"C", u"1")}), test::Archive(u"")})};

  WriteLibrary(plan, out_.Text(u"lib"));

  // The list ends in a comma because the second archive's name is empty.
  EXPECT_EQ(out_.ReadFile(u"lib" + Sep() + u"R" + Sep() + u"Folder.ini"), "[FolderInfo]\r\nNameList=..,\r\n");
  // Had ".." been used as a folder, cabinet C would have landed at lib/R/../C, which is lib/C, and
  // the archive's index directly in lib.
  EXPECT_FALSE(fs::exists(out_.Path() / "lib" / "C"));
  EXPECT_FALSE(fs::exists(out_.Path() / "lib" / "Folder.ini"));
}

TEST(SampleRegistrationTest, CommandQuotesTheFolderSafely) {
  // The backslash at the end of the folder is doubled, since a single one before the closing quote
  // would escape it and swallow the rest of the command. The backslash inside the path stays
  // single.
  EXPECT_EQ(RegistrationCommand(Edition::Ent, u"C:\\Lib\\"),
            u"reg add \"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SorelENT.exe\" /v Path "
            u"/t REG_SZ /d \"C:\\Lib\\\\\" /f");
}

#ifndef _WIN32
TEST(SampleRegistrationTest, RegistersInTheRegistryStandIn) {
  // Must exist before RegisterLibrary runs, so that the key goes into a registry of the test's
  // own.
  test::IsolatedUser user;

  ASSERT_TRUE(RegisterLibrary(Edition::Personal, u"/srv/lib"));

  const auto key =
      platform::RegistryKey::Open(platform::RegistryHive::LocalMachine,
                                  u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SorelPersonaltarvo.exe",
                                  platform::RegistryAccess::Read);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->QueryString(u"Path"), u"/srv/lib");
}
#endif

}  // namespace
}  // namespace velmor::tools::sample_library
