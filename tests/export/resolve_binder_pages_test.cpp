/*
 * Checks how a binder's catalog entry and settings file become an ordered list of page files,
 * using real files on disk. The fixture stores one binder under id 0; a test then writes the
 * settings and touches page files, calls the resolver and compares title, paths, kinds and order.
 * Several tests also put down files that a wrong rule would pick up, so that a wrong path shows as
 * an extra or different page. Resolving fails as a whole for a bad catalog, id or settings file,
 * while a missing page file only shortens the list.
 */
#include "export/resolve_binder_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "export/binder_library.h"

namespace velmor::exporting {

// Readable failure messages: the path as text, not as bytes.
void PrintTo(const PageSource& page, std::ostream* out) {
  *out << (page.kind == PageKind::NumberedPage ? "numbered " : "hagaki ") << platform::ToUtf8(page.path);
}

namespace {

using test::Binder;
using test::BinderLibrary;
using test::S;
namespace fs = std::filesystem;

// Short names for the expected lists: N goes with a file found by its number in FilePageID, H with
// one found by a name in HagakiFile1 or HagakiFile2.
constexpr PageKind N = PageKind::NumberedPage;
constexpr PageKind H = PageKind::HagakiPage;

// Each test gets its own library, holding a catalog with one binder but no settings file yet.
// Resolve() therefore fails until a test has written the settings.
class ResolveBinderPagesTest : public ::testing::Test {
 protected:
  // folder_ is filled from library_, so library_ has to be constructed first; that follows from
  // the order of the member declarations, not from this list.
  ResolveBinderPagesTest() : folder_(library_.BinderFolder(u"Diary")) {
    library_.WriteCatalog(u"catalog", {Binder(0, u"Diary", folder_, u"My diary")});
  }

  // Creates files of the binder's folder, by their names in it.
  void Touch(const std::vector<std::u16string>& names) const {
    // Names are appended to folder_ with nothing between, so they may also lead into a subfolder,
    // as "Standard" plus a file name does in the table below. The content is the same for each
    // file, because the tests tell pages apart by path.
    for (const std::u16string& name : names) BinderLibrary::WriteBytes(folder_ + name, "%PDF-1.4\n");
  }
  // The expected spelling of a postcard's path, with S between folder_ and "Standard". The table
  // creates the same files without that extra S, so the two spellings must reach one file, and a
  // change to how the resolver joins paths shows here.
  std::u16string Standard(const std::u16string& name) const { return folder_ + S + u"Standard" + S + name; }

  // The defaults fit the catalog that the constructor writes. Nothing is kept between calls here,
  // so a test can change a file on disk and resolve again to see the effect.
  std::optional<BinderPages> Resolve(const std::u16string& catalogFileName = u"catalog", std::int32_t id = 0) const {
    return ResolveBinderPages(app::PlacesIn(library_.ProgramFolder()), catalogFileName, id);
  }

  // Must stay above folder_: members are initialized in declaration order, and folder_ is computed
  // by a call on library_.
  BinderLibrary library_;
  const std::u16string folder_;
};

// The keys of PageInfo decide alone what is listed. A flag that reads as 0 admits a page, a
// positive FilePageID names a numbered file, and an absent or zero one turns to the postcard
// names.
TEST_F(ResolveBinderPagesTest, WalksThePagesByTheirKeys) {
  const std::u16string standard = std::u16string(u"Standard") + S;
  // A case gives the settings and the files on disk; expected is compared in order, so a swapped
  // pair fails as much as a missing page.
  struct Case {
    const char* what;
    std::vector<std::u16string> pageInfo;  // lines of section PageInfo
    std::vector<std::u16string> files;     // files in the binder's folder
    std::vector<PageSource> expected;
  };
  // Two examples: " 0x" reads as 0 and "12abc" as 12, which gives Diary12.pdf. With
  // Page2FilePageID=1 the page is Diary.pdf, although a Diary1.pdf lies beside it. The last case
  // expects an empty list, which is still a result and not a failure.
  const std::vector<Case> cases = {
      {"PageTotal is no bound on the pages",
       {u"Page1Flag=0", u"Page1FilePageID=1", u"Page2Flag=0", u"Page2FilePageID=2", u"Page3Flag=0",
        u"Page3FilePageID=3"},
       {u"Diary.pdf", u"Diary2.pdf", u"Diary3.pdf"},
       {{folder_ + u"Diary.pdf", N}, {folder_ + u"Diary2.pdf", N}, {folder_ + u"Diary3.pdf", N}}},
      {"a flag present but empty ends the list",
       {u"Page1Flag=0", u"Page1FilePageID=1", u"Page2Flag=0", u"Page2FilePageID=2", u"Page3Flag=", u"Page3FilePageID=3",
        u"Page4Flag=0", u"Page4FilePageID=4"},
       {u"Diary.pdf", u"Diary2.pdf", u"Diary3.pdf", u"Diary4.pdf"},
       {{folder_ + u"Diary.pdf", N}, {folder_ + u"Diary2.pdf", N}}},
      {"an absent flag, or one other than 0, skips the page",
       {u"Page1FilePageID=1", u"Page2Flag=0", u"Page2FilePageID=2", u"Page3Flag=1", u"Page3FilePageID=3"},
       {u"Diary.pdf", u"Diary2.pdf", u"Diary3.pdf"},
       {{folder_ + u"Diary2.pdf", N}}},
      {"file number 1 has no number in its name",
       {u"Page2Flag=0", u"Page2FilePageID=1", u"Page3Flag=0", u"Page3FilePageID=3"},
       {u"Diary.pdf", u"Diary1.pdf", u"Diary3.pdf"},
       {{folder_ + u"Diary.pdf", N}, {folder_ + u"Diary3.pdf", N}}},
      {"numbers are read as far as they go",
       {u"Page1Flag= 0x", u"Page1FilePageID=12abc"},
       {u"Diary12.pdf"},
       {{folder_ + u"Diary12.pdf", N}}},
      {"a negative file number skips the page",
       {u"Page5Flag=0", u"Page5FilePageID=-2", u"Page6Flag=0", u"Page6FilePageID=6"},
       {u"Diary.pdf", u"Diary2.pdf", u"Diary6.pdf"},
       {{folder_ + u"Diary6.pdf", N}}},
      {"a postcard page without a second file name looks for the file \"none\"",
       {u"Page4Flag=0", u"Page4HagakiFile1=front.pdf"},
       {standard + u"front.pdf", standard + u"none"},
       {{Standard(u"front.pdf"), H}, {Standard(u"none"), H}}},
      {"missing files are left out",
       {u"Page1Flag=0", u"Page1FilePageID=2", u"Page2Flag=0", u"Page2FilePageID=0", u"Page2HagakiFile1=b.pdf",
        u"Page2HagakiFile2=a.pdf", u"Page3Flag=0", u"Page3FilePageID=3", u"Page4Flag=0", u"Page4FilePageID=4"},
       {u"Diary2.pdf", standard + u"a.pdf", u"Diary4.pdf"},
       {{folder_ + u"Diary2.pdf", N}, {Standard(u"a.pdf"), H}, {folder_ + u"Diary4.pdf", N}}},
      {"page order across kinds; the first postcard file before the second",
       {u"Page1Flag=0", u"Page1FilePageID=2", u"Page2Flag=0", u"Page2HagakiFile1=b.pdf", u"Page2HagakiFile2=a.pdf",
        u"Page3Flag=0", u"Page3FilePageID=1"},
       {u"Diary.pdf", u"Diary2.pdf", standard + u"a.pdf", standard + u"b.pdf"},
       {{folder_ + u"Diary2.pdf", N}, {Standard(u"b.pdf"), H}, {Standard(u"a.pdf"), H}, {folder_ + u"Diary.pdf", N}}},
      {"postcard names that lead out of Standard are left out",
       {u"Page1Flag=0", u"Page1HagakiFile1=.." + std::u16string(1, S) + u"Diary.pdf", u"Page1HagakiFile2=",
        u"Page2Flag=0", u"Page2HagakiFile1=.", u"Page2HagakiFile2=.."},
       {u"Diary.pdf"},
       {}},
  };
  for (const Case& c : cases) {
    // Files of the case before would otherwise count as present and hide a page that should be
    // left out. The second call to BinderFolder is made for the folder itself, so its result is
    // dropped; the catalog from the constructor stays in use.
    fs::remove_all(fs::path(folder_));
    library_.BinderFolder(u"Diary");
    // PageTotal is 1 in all cases, even where three or four pages are expected: it has to be there
    // for the binder to resolve, but does not limit the walk.
    std::vector<std::u16string> lines = {u"[BinderInfo]", u"PageTotal=1", u"[PageInfo]"};
    lines.insert(lines.end(), c.pageInfo.begin(), c.pageInfo.end());
    BinderLibrary::WriteSettings(folder_, u"Diary", lines);
    Touch(c.files);

    const std::optional<BinderPages> pages = Resolve();
    // Stops the test here, since the next two lines dereference the result.
    ASSERT_TRUE(pages.has_value()) << c.what;
    EXPECT_EQ(pages->title, u"My diary") << c.what;
    EXPECT_EQ(pages->pages, c.expected) << c.what;
  }
}

// PageTotal allows 2000 and Diary1001.pdf exists with a flag of 0, so nothing but the limit itself
// can keep page 1001 out. Pages 1 to 998 have no flag, which skips them without ending the walk.
TEST_F(ResolveBinderPagesTest, ReadsNoPageAboveOneThousand) {
  std::vector<std::u16string> lines = {u"[BinderInfo]", u"PageTotal=2000", u"[PageInfo]"};
  // One page on each side of the limit and the limit itself: 999 and 1000 are expected, 1001 is
  // not.
  for (int page = 999; page <= 1001; ++page) {
    lines.push_back(u"Page" + platform::ToU16(page) + u"Flag=0");
    lines.push_back(u"Page" + platform::ToU16(page) + u"FilePageID=" + platform::ToU16(page));
  }
  BinderLibrary::WriteSettings(folder_, u"Diary", lines);
  Touch({u"Diary999.pdf", u"Diary1000.pdf", u"Diary1001.pdf"});

  const std::optional<BinderPages> pages = Resolve();
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(pages->pages, (std::vector<PageSource>{{folder_ + u"Diary999.pdf", N}, {folder_ + u"Diary1000.pdf", N}}));
}

TEST_F(ResolveBinderPagesTest, FailsWithoutAStoredBinderAndItsSettings) {
  // Settings that resolve, so that a case using them can fail only for its catalog name or its id.
  const std::vector<std::u16string> good = {u"[BinderInfo]", u"PageTotal=3", u"[PageInfo]", u"Page1Flag=0",
                                            u"Page1FilePageID=1"};
  struct Case {
    const char* what;
    std::u16string catalogFileName;
    std::int32_t id;
    // The emptiness of the list is the signal, so a settings file without any lines cannot be
    // expressed as a case.
    std::vector<std::u16string> settings;  // empty: no settings file
  };
  // PageTotal does not bound the pages, yet an absent, zero or non-numeric one makes the whole
  // binder fail, even if a page with its file is there.
  const std::vector<Case> cases = {
      {"an empty catalog name", u"", 0, good},
      {"the name \".\"", u".", 0, good},
      {"the name \"..\"", u"..", 0, good},
      {"a name with a backslash", u"..\\DATA\\catalog", 0, good},
      {"a name with a slash", u"../DATA/catalog", 0, good},
      {"a name with a colon", u"c:catalog", 0, good},
      {"a catalog that does not exist", u"other", 0, good},
      {"an id that no binder has", u"catalog", 7, good},
      {"no settings file", u"catalog", 0, {}},
      {"no PageTotal", u"catalog", 0, {u"[PageInfo]", u"Page1Flag=0", u"Page1FilePageID=1"}},
      {"PageTotal 0", u"catalog", 0, {u"[BinderInfo]", u"PageTotal=0", u"[PageInfo]", u"Page1Flag=0"}},
      {"PageTotal not a number", u"catalog", 0, {u"[BinderInfo]", u"PageTotal=many"}},
  };
  // Replaces the fixture's catalog. With ids 0 and 5 stored, id 7 must fail instead of falling
  // back to some other binder.
  library_.WriteCatalog(u"catalog", {Binder(0, u"Diary", folder_), Binder(5, u"Other", folder_)});
  Touch({u"Diary.pdf"});
  for (const Case& c : cases) {
    // Without this the "no settings file" case would find the file of the case before it. On the
    // first pass there is nothing to remove, which fs::remove reports by returning false, not by
    // an error.
    fs::remove(fs::path(folder_ + u"Diary.ini"));
    if (!c.settings.empty()) BinderLibrary::WriteSettings(folder_, u"Diary", c.settings);
    EXPECT_FALSE(Resolve(c.catalogFileName, c.id).has_value()) << c.what;
  }
  // The same binder with its settings in place resolves: the cases above
  // fail for their own reason.
  BinderLibrary::WriteSettings(folder_, u"Diary", good);
  EXPECT_TRUE(Resolve(u"catalog", 0).has_value());
}

TEST_F(ResolveBinderPagesTest, FailsWhenTheCatalogDoesNotDecode) {
  BinderLibrary::WriteSettings(folder_, u"Diary", {u"[BinderInfo]", u"PageTotal=1"});
  // Shows that the untouched catalog resolves, so the failure at the end can only come from the
  // cut. The settings have no PageInfo section, which gives a result all the same.
  ASSERT_TRUE(Resolve().has_value());
  const std::u16string path = library_.CatalogPath(u"catalog");
  std::string bytes;
  {
    // The block closes the stream before the same path is written again.
    std::ifstream in{fs::path(path), std::ios::binary};
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Dropping the last three bytes leaves a file that exists and begins correctly, so it is the
  // decoding that has to notice the damage.
  BinderLibrary::WriteBytes(path, bytes.substr(0, bytes.size() - 3));
  EXPECT_FALSE(Resolve().has_value());
}

// The catalog holds the binder's name without its "Ex" prefix; a name that
// still begins with "Ex" is the binder's real name, as the scan found it.
TEST_F(ResolveBinderPagesTest, UsesTheNameAsTheCatalogHoldsIt) {
  // "Exam" happens to begin with "Ex". Taking the prefix off once more would give "am", and am.pdf
  // is created below so that this mistake finds a file and shows in the comparison.
  const std::u16string folder = library_.BinderFolder(u"Exam");
  library_.WriteCatalog(u"catalog", {Binder(3, u"Exam", folder)});
  BinderLibrary::WriteSettings(folder, u"Exam",
                               {u"[BinderInfo]", u"PageTotal=1", u"[PageInfo]", u"Page1Flag=0", u"Page1FilePageID=1"});
  BinderLibrary::WriteBytes(folder + u"Exam.pdf", "%PDF-1.4\n");
  BinderLibrary::WriteBytes(folder + u"am.pdf", "%PDF-1.4\n");

  const std::optional<BinderPages> pages = Resolve(u"catalog", 3);
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(pages->pages, (std::vector<PageSource>{{folder + u"Exam.pdf", N}}));
}

// Non-ASCII text goes through each place a name can come from: catalog file, folder, binder name,
// title, settings value and page file.
TEST_F(ResolveBinderPagesTest, ResolvesJapaneseNames) {
  const std::u16string folder = library_.BinderFolder(u"旅行記");
  library_.WriteCatalog(u"目録", {Binder(0, u"旅行記", folder, u"京都の旅")});
  BinderLibrary::WriteSettings(folder, u"旅行記",
                               {u"[BinderInfo]", u"PageTotal=2", u"[PageInfo]", u"Page1Flag=0", u"Page1FilePageID=2",
                                u"Page2Flag=0", u"Page2HagakiFile1=絵葉書.pdf"});
  BinderLibrary::WriteBytes(folder + u"旅行記2.pdf", "%PDF-1.4\n");
  BinderLibrary::WriteBytes(folder + S + u"Standard" + S + u"絵葉書.pdf", "%PDF-1.4\n");

  const std::optional<BinderPages> pages = Resolve(u"目録", 0);
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(pages->title, u"京都の旅");
  // Page 2 names one postcard file, so its second name falls back to "none"; no such file exists
  // here, and the page yields a single entry.
  EXPECT_EQ(pages->pages,
            (std::vector<PageSource>{{folder + u"旅行記2.pdf", N}, {folder + S + u"Standard" + S + u"絵葉書.pdf", H}}));
}

// Known by its folder and name, without any catalog file, a binder resolves
// to the same pages as through the catalog; the title is the one handed in.
TEST_F(ResolveBinderPagesTest, ResolvesFromTheFolderAndNameAlone) {
  BinderLibrary::WriteSettings(folder_, u"Diary",
                               {u"[BinderInfo]", u"PageTotal=1", u"[PageInfo]", u"Page1Flag=0", u"Page1FilePageID=1",
                                u"Page2Flag=0", u"Page2FilePageID=2"});
  Touch({u"Diary.pdf", u"Diary2.pdf"});

  // The title differs from the catalog's "My diary", which shows that it comes from the argument
  // and is not looked up.
  const std::optional<BinderPages> direct = ResolveBinderPagesAt(folder_, u"Diary", u"Another title");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->title, u"Another title");
  EXPECT_EQ(direct->pages, (std::vector<PageSource>{{folder_ + u"Diary.pdf", N}, {folder_ + u"Diary2.pdf", N}}));
  const std::optional<BinderPages> throughCatalog = Resolve();
  ASSERT_TRUE(throughCatalog.has_value());
  EXPECT_EQ(direct->pages, throughCatalog->pages);

  EXPECT_FALSE(ResolveBinderPagesAt(folder_, u"Other", u"T"));  // no settings file of that name
  EXPECT_FALSE(ResolveBinderPagesAt(u"", u"Diary", u"T"));
  EXPECT_FALSE(ResolveBinderPagesAt(folder_, u"", u"T"));
  // The length 7 keeps the zero character and the "x" after it in the string. Built without a
  // length, it would end at "Diary", a name that does resolve, and the check would test nothing.
  EXPECT_FALSE(ResolveBinderPagesAt(folder_, std::u16string(u"Diary\0x", 7), u"T"));
}

}  // namespace
}  // namespace velmor::exporting
