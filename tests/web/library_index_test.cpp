#include "web/library_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/program_folder.h"
#include "catalog/catalog_test_support.h"
#include "platform/text.h"
#include "sample_library/sample_library.h"
#include "support/temp_folder.h"

namespace velmor::web {
namespace {

namespace fs = std::filesystem;
namespace sample = tools::sample_library;
using test::Archive;
using test::Cabinet;
using test::Root;
using test::Sep;

// A binder of the sample library with this many numbered pages.
sample::BinderPlan Binder(std::u16string listedName, std::u16string title, int pages) {
  sample::BinderPlan binder = test::Binder(std::move(listedName), std::move(title));
  for (int page = 1; page <= pages; ++page) {
    sample::PagePlan plan;
    plan.filePageId = page;
    binder.pages.push_back(plan);
  }
  return binder;
}

// Two roots; the second repeats names of the first, in another folder. One
// binder is listed with the "Ex" prefix, one has no settings file.
sample::LibraryPlan TwoRoots() {
  sample::LibraryPlan plan;
  plan.edition = sample::Edition::Personal;
  plan.encoding = sample::IniEncoding::Utf16LeBom;
  sample::BinderPlan lost = Binder(u"Lost", u"", 0);
  lost.hasSettingsFile = false;
  plan.roots = {
      Root(u"L1",
           {Archive(u"書庫", {Cabinet(u"Letters", u"1",
                                      {Binder(u"Diary", u"Trip to Kyoto", 2), Binder(u"ExMemo", u"Notes", 1), lost}),
                              Cabinet(u"空", u"1")}),
            Archive(u"Work", {Cabinet(u"Reports", u"1", {Binder(u"日記", u"旅の記録", 1)})})}),
      Root(u"L2", {Archive(u"Misc", {Cabinet(u"Letters", u"1", {Binder(u"Diary", u"Other diary", 1)})})}),
  };
  return plan;
}

class LibraryIndexTest : public ::testing::Test {
 protected:
  sample::WrittenLibrary Install(const sample::LibraryPlan& plan) {
    const sample::WrittenLibrary written = sample::WriteLibrary(plan, library_.Text());
    registration_.Register(plan.edition, written.installFolder);
    linkFolders_ = written.rootFolders;
    firstRoot_ = written.rootFolders.at(0);
    return written;
  }

  std::optional<LibraryIndex> Build() {
    failedFile_.clear();
    return BuildLibraryIndex(app::PlacesIn(program_.Text()), linkFolders_, &failedFile_);
  }
  LibraryIndex MustBuild() {
    std::optional<LibraryIndex> index = Build();
    if (!index) ADD_FAILURE() << "no index; failed file " << platform::ToUtf8(failedFile_);
    return index ? std::move(*index) : LibraryIndex();
  }

  // A path under the first root, once installed.
  std::u16string L1(const std::u16string& path) const { return firstRoot_ + path; }

  // The first binder of that name, in library order.
  static const IndexedBinder* BinderNamed(const LibraryIndex& index, const std::u16string& name) {
    for (const IndexedBinder& binder : index.binders) {
      if (binder.name == name) return &binder;
    }
    return nullptr;
  }

  static void WriteBytes(const std::u16string& path, const std::string& bytes) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
  }

  test::TempFolder library_;
  test::TempFolder program_;
  test::LibraryRegistration registration_;
  std::vector<std::u16string> linkFolders_;
  std::u16string firstRoot_;
  std::u16string failedFile_;
};

bool IsKey(const std::string& key) {
  return key.size() == kKeyLength &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST_F(LibraryIndexTest, HoldsTheTreeInLibraryOrderWithItsNamesAndPages) {
  const sample::WrittenLibrary written = Install(TwoRoots());

  const LibraryIndex index = MustBuild();

  ASSERT_EQ(index.roots.size(), 2u);
  EXPECT_EQ(index.roots[0].name, u"リンクフォルダ1");
  EXPECT_EQ(index.roots[1].name, u"リンクフォルダ2");
  ASSERT_EQ(index.archives.size(), 3u);
  EXPECT_EQ(index.roots[0].archives, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(index.roots[1].archives, (std::vector<std::size_t>{2}));
  EXPECT_EQ(index.archives[0].name, u"書庫");
  EXPECT_EQ(index.archives[2].root, 1u);
  ASSERT_EQ(index.cabinets.size(), 4u);
  EXPECT_EQ(index.archives[0].cabinets, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(index.cabinets[1].name, u"空");
  EXPECT_TRUE(index.cabinets[1].binders.empty());
  EXPECT_EQ(index.cabinets[3].archive, 2u);

  ASSERT_EQ(index.binders.size(), 5u);
  EXPECT_EQ(index.cabinets[0].binders, (std::vector<std::size_t>{0, 1, 2}));
  const struct {
    std::u16string name, title, folder, fileName;
    int pageCount;
    std::size_t cabinet;
  } expected[] = {
      {u"Diary", u"Trip to Kyoto", L1(u"書庫" + Sep() + u"Letters" + Sep() + u"Diary" + Sep()), u"Diary", 2, 0},
      {u"ExMemo", u"Notes", L1(u"書庫" + Sep() + u"Letters" + Sep() + u"Memo" + Sep()), u"Memo", 1, 0},
      // Listed without a settings file: in the catalog all the same, with nothing to download.
      {u"Lost", u"", L1(u"書庫" + Sep() + u"Letters" + Sep() + u"Lost" + Sep()), u"Lost", 0, 0},
      {u"日記", u"旅の記録", L1(u"Work" + Sep() + u"Reports" + Sep() + u"日記" + Sep()), u"日記", 1, 2},
      {u"Diary", u"Other diary", written.rootFolders[1] + u"Misc" + Sep() + u"Letters" + Sep() + u"Diary" + Sep(),
       u"Diary", 1, 3},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(platform::ToUtf8(expected[i].name));
    const IndexedBinder& binder = index.binders[i];
    EXPECT_EQ(binder.name, expected[i].name);
    EXPECT_EQ(binder.title, expected[i].title);
    EXPECT_EQ(binder.folder, expected[i].folder);
    EXPECT_EQ(binder.fileName, expected[i].fileName);
    EXPECT_EQ(binder.pageCount, expected[i].pageCount);
    EXPECT_EQ(binder.cabinet, expected[i].cabinet);
    EXPECT_EQ(binder.updatedUnixSeconds > 0, expected[i].title != u"");
    EXPECT_EQ(binder.entityTag.size(), kKeyLength + 2);
    EXPECT_EQ(binder.entityTag.front(), '"');
    EXPECT_EQ(binder.entityTag.back(), '"');
  }
  // The edition has no name of its own in what the walk finds.
  EXPECT_EQ(index.edition, u"");
}

// Every item has a key of its own that leads back to it, the same names in
// another root included; keys of one kind never lead to another kind.
TEST_F(LibraryIndexTest, EveryKeyLeadsToItsItemAndNoOther) {
  Install(TwoRoots());
  const LibraryIndex index = MustBuild();

  std::set<std::string> keys;
  std::size_t items = 0;
  const auto check = [&](const std::string& key, const void* found, const void* item, const void* otherKind) {
    EXPECT_TRUE(IsKey(key)) << key;
    EXPECT_EQ(found, item) << key;
    EXPECT_EQ(otherKind, nullptr) << key;
    keys.insert(key);
    ++items;
  };
  for (const IndexedRoot& root : index.roots)
    check(root.key, index.FindRoot(root.key), &root, index.FindBinder(root.key));
  for (const IndexedArchive& archive : index.archives) {
    check(archive.key, index.FindArchive(archive.key), &archive, index.FindRoot(archive.key));
  }
  for (const IndexedCabinet& cabinet : index.cabinets) {
    check(cabinet.key, index.FindCabinet(cabinet.key), &cabinet, index.FindArchive(cabinet.key));
  }
  for (const IndexedBinder& binder : index.binders) {
    check(binder.key, index.FindBinder(binder.key), &binder, index.FindCabinet(binder.key));
  }
  EXPECT_EQ(keys.size(), items);
  EXPECT_EQ(index.FindBinder(""), nullptr);
  EXPECT_EQ(index.FindBinder(std::string(kKeyLength, '0')), nullptr);
}

// Binders, cabinets and archives added before and after the others leave
// their keys alone; a binder that is gone or has moved is found no more.
TEST_F(LibraryIndexTest, KeysStayWhileOthersComeAndGo) {
  sample::LibraryPlan plan = TwoRoots();
  Install(plan);
  const LibraryIndex before = MustBuild();

  plan.roots[0].archives[0].cabinets[0].binders.insert(plan.roots[0].archives[0].cabinets[0].binders.begin(),
                                                       Binder(u"Album", u"Photos", 1));
  plan.roots[0].archives.insert(plan.roots[0].archives.begin(), Archive(u"New", {Cabinet(u"First", u"1")}));
  plan.roots[0].archives[1].cabinets.insert(plan.roots[0].archives[1].cabinets.begin(), Cabinet(u"Inbox", u"1"));
  Install(plan);
  const LibraryIndex grown = MustBuild();

  ASSERT_EQ(grown.binders.size(), before.binders.size() + 1);
  for (const IndexedBinder& binder : before.binders) {
    const IndexedBinder* again = grown.FindBinder(binder.key);
    ASSERT_NE(again, nullptr) << platform::ToUtf8(binder.name);
    EXPECT_EQ(again->folder, binder.folder);
    EXPECT_EQ(again->title, binder.title);
  }
  for (const IndexedCabinet& cabinet : before.cabinets) {
    ASSERT_NE(grown.FindCabinet(cabinet.key), nullptr);
    EXPECT_EQ(grown.FindCabinet(cabinet.key)->name, cabinet.name);
  }
  for (const IndexedArchive& archive : before.archives) {
    ASSERT_NE(grown.FindArchive(archive.key), nullptr);
    EXPECT_EQ(grown.FindArchive(archive.key)->name, archive.name);
  }
  for (const IndexedRoot& root : before.roots) EXPECT_NE(grown.FindRoot(root.key), nullptr);

  // "Diary" leaves its cabinet, "Memo" moves to "Reports".
  const std::string diaryKey = before.binders[0].key;
  const std::string memoKey = before.binders[1].key;
  auto& letters = plan.roots[0].archives[1].cabinets[1].binders;  // Album, Diary, ExMemo, Lost
  const sample::BinderPlan memo = letters[2];
  letters.erase(letters.begin() + 1, letters.begin() + 3);
  plan.roots[0].archives[2].cabinets[0].binders.push_back(memo);
  Install(plan);
  const LibraryIndex shrunk = MustBuild();

  EXPECT_EQ(shrunk.FindBinder(diaryKey), nullptr);
  EXPECT_EQ(shrunk.FindBinder(memoKey), nullptr);
  const IndexedBinder* moved = BinderNamed(shrunk, u"ExMemo");
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved->key, memoKey);
  EXPECT_EQ(shrunk.cabinets[moved->cabinet].name, u"Reports");
  // The other root's "Diary" is still there under its own key.
  EXPECT_NE(shrunk.FindBinder(before.binders[4].key), nullptr);
}

// What a download would combine changes the entity tag and the time; a
// build over unchanged files gives the same tag.
TEST_F(LibraryIndexTest, PageFilesMakeTheCountTimeAndEntityTag) {
  Install(TwoRoots());
  const std::u16string diary = L1(u"書庫" + Sep() + u"Letters" + Sep() + u"Diary" + Sep());
  const auto when = std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000));
  const auto at = [&](const std::u16string& path, std::chrono::sys_seconds time) {
    fs::last_write_time(fs::path(path), std::chrono::file_clock::from_sys(time));
  };
  at(diary + u"Diary.ini", when);
  at(diary + u"Diary.pdf", when + std::chrono::seconds(5));
  at(diary + u"Diary2.pdf", when - std::chrono::seconds(5));

  const LibraryIndex first = MustBuild();
  const IndexedBinder base = first.binders[0];
  EXPECT_EQ(base.pageCount, 2);
  EXPECT_EQ(base.updatedUnixSeconds, 1'700'000'005);
  EXPECT_EQ(MustBuild().binders[0].entityTag, base.entityTag);

  const struct {
    const char* what;
    std::function<void()> change;
    int pageCount;
  } cases[] = {
      {"a page rewritten with other bytes", [&] { WriteBytes(diary + u"Diary2.pdf", "%PDF-1.4\nother\n"); }, 2},
      {"a page touched", [&] { at(diary + u"Diary.pdf", when + std::chrono::seconds(60)); }, 2},
      {"a page removed", [&] { fs::remove(fs::path(diary + u"Diary2.pdf")); }, 1},
      {"the title changed, the pages not",
       [&] {
         WriteBytes(diary + u"Diary.ini",
                    platform::ToUtf16LeWithMark(u"[BinderInfo]\r\nTitle=Trip to Nara\r\nPageTotal=2\r\n[PageInfo]\r\n"
                                                u"Page1Flag=0\r\nPage1FilePageID=1\r\nPage2Flag=0\r\n"
                                                u"Page2FilePageID=2\r\n"));
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install(TwoRoots());
    const LibraryIndex unchanged = MustBuild();
    c.change();
    const LibraryIndex changed = MustBuild();
    EXPECT_NE(changed.binders[0].entityTag, unchanged.binders[0].entityTag);
    EXPECT_EQ(changed.binders[0].pageCount, c.pageCount);
    // The others' files did not change.
    EXPECT_EQ(changed.binders[3].entityTag, unchanged.binders[3].entityTag);
  }
}

// Two items in one place would share a key: neither is reached by it, and
// a key never names the wrong one.
// A page whose path the PDF tool library cannot be given (a character
// outside code page 932) is left out of every combine, so it is not counted:
// a binder of only such pages offers no download that could only fail.
TEST_F(LibraryIndexTest, OnlyPagesACombineCanTakeAreCounted) {
  sample::LibraryPlan plan = TwoRoots();
  plan.roots[0].archives[0].cabinets[0].binders.push_back(Binder(u"Café", u"", 2));
  plan.roots[0].archives[0].cabinets[0].binders.push_back(Binder(u"絵文字 \U0001F4C1", u"", 1));
  Install(plan);
  const LibraryIndex index = MustBuild();
  for (const auto& [name, pages] :
       {std::pair<std::u16string, int>{u"Café", 0}, {u"絵文字 \U0001F4C1", 0}, {u"Diary", 2}}) {
    const IndexedBinder* binder = BinderNamed(index, name);
    ASSERT_NE(binder, nullptr) << platform::ToUtf8(name);
    EXPECT_EQ(binder->pageCount, pages) << platform::ToUtf8(name);
  }
}

TEST_F(LibraryIndexTest, ItemsThatShareAPlaceAreReachedByNoKey) {
  sample::LibraryPlan plan = TwoRoots();
  // "ExDiary" is named after the same files as "Diary".
  plan.roots[0].archives[0].cabinets[0].binders.push_back(Binder(u"ExDiary", u"Twin", 1));
  Install(plan);
  // The second root configured again, as another link folder.
  linkFolders_.push_back(linkFolders_[1]);

  const LibraryIndex index = MustBuild();

  ASSERT_EQ(index.roots.size(), 3u);
  const IndexedBinder* diary = BinderNamed(index, u"Diary");
  const IndexedBinder* twin = BinderNamed(index, u"ExDiary");
  ASSERT_NE(diary, nullptr);
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(diary->key, twin->key);
  EXPECT_EQ(index.FindBinder(diary->key), nullptr);
  EXPECT_NE(index.FindBinder(index.binders[1].key), nullptr);  // "ExMemo" beside them
  EXPECT_EQ(index.roots[1].key, index.roots[2].key);
  EXPECT_EQ(index.FindRoot(index.roots[1].key), nullptr);
  EXPECT_EQ(index.FindArchive(index.archives.back().key), nullptr);
  EXPECT_EQ(index.FindCabinet(index.cabinets.back().key), nullptr);
  EXPECT_EQ(index.FindBinder(index.binders.back().key), nullptr);
  EXPECT_NE(index.FindRoot(index.roots[0].key), nullptr);
}

// A library file that is there but cannot be read (a folder in its place
// reads like one on every system, whoever runs the test) gives no index.
TEST_F(LibraryIndexTest, AnUnreadableLibraryFileGivesNoIndex) {
  const std::u16string files[] = {
      u"書庫" + Sep() + u"Letters" + Sep() + u"Folder.ini",
      u"Work" + Sep() + u"Reports" + Sep() + u"日記" + Sep() + u"日記.ini",
  };
  for (const std::u16string& name : files) {
    SCOPED_TRACE(platform::ToUtf8(name));
    Install(TwoRoots());
    const std::u16string file = L1(name);
    ASSERT_TRUE(fs::remove(fs::path(file)));
    fs::create_directory(fs::path(file));

    EXPECT_FALSE(Build().has_value());
    EXPECT_EQ(failedFile_, file);
    fs::remove(fs::path(file));
  }
}

TEST_F(LibraryIndexTest, NoLibraryGivesAnEmptyIndex) {
  linkFolders_ = {library_.Text()};
  const std::optional<LibraryIndex> index = Build();
  ASSERT_TRUE(index.has_value());
  EXPECT_TRUE(index->roots.empty());
  EXPECT_TRUE(index->binders.empty());
  EXPECT_FALSE(fs::exists(program_.Path() / "DATA"));
}

// Search over a hand-made index: the names and titles alone matter.
class LibrarySearchTest : public ::testing::Test {
 protected:
  LibrarySearchTest() {
    index_.roots = {{"r", u"Root", {0}}};
    index_.archives = {{"a", u"Archive", 0, {}}};
    for (const std::u16string name : {u"Letters 2024", u"ＲＥＰＯＲＴＳ", u"日記帳", u"ｶﾞｲﾄﾞ"}) {
      IndexedCabinet cabinet;
      cabinet.name = name;
      cabinet.key = platform::ToUtf8(name);
      index_.archives[0].cabinets.push_back(index_.cabinets.size());
      index_.cabinets.push_back(cabinet);
    }
    const std::pair<std::u16string, std::u16string> binders[] = {
        {u"Diary", u"Trip to Kyoto"},       {u"ExMemo", u"Notes 2024"},  {u"旅行", u"京都　奈良"},
        {u"Reports Q1", u"Ｆｉｎａｎｃｅ"}, {u"Reports Q2", u"Finance"}, {u"ガイドブック", u"ヴィラ"},
    };
    for (const auto& [name, title] : binders) {
      IndexedBinder binder;
      binder.name = name;
      binder.title = title;
      binder.key = platform::ToUtf8(name);
      index_.cabinets[0].binders.push_back(index_.binders.size());
      index_.binders.push_back(binder);
    }
    unsealed_ = index_;
    index_.Seal();
  }

  LibraryIndex index_;
  LibraryIndex unsealed_;  // searched alike, without the folded texts at hand
};

TEST_F(LibrarySearchTest, FindsNamesThatHoldEveryWord) {
  using Indexes = std::vector<std::size_t>;
  const struct {
    std::u16string query;
    std::size_t limit;
    Indexes cabinets;
    Indexes binders;
    bool truncated;
  } cases[] = {
      {u"", 10, {}, {}, false},
      {u"  \u3000 ", 10, {}, {}, false},
      {u"diary", 10, {}, {0}, false},
      {u"DIARY", 10, {}, {0}, false},
      {u"ｄｉａｒｙ", 10, {}, {0}, false},   // full-width query, ASCII name
      {u"reports", 10, {1}, {3, 4}, false},  // full-width name, ASCII query
      {u"kyoto trip", 10, {}, {0}, false},   // words in any order, from the title
      {u"diary kyoto", 10, {}, {0}, false},  // one word in the name, one in the title
      {u"diary nara", 10, {}, {}, false},    // every word must be there
      {u"2024", 10, {0}, {1}, false},
      {u"京都\u3000奈良", 10, {}, {2}, false},  // the ideographic space separates words
      {u"京都奈良", 10, {}, {}, false},
      {u"finance", 10, {}, {3, 4}, false},
      {u"ex", 10, {}, {1}, false},  // the name as listed, prefix included
      {u"日記", 10, {2}, {}, false},
      {u"ｶﾞｲﾄﾞ", 10, {3}, {5}, false},  // half-width katakana with their marks
      {u"ガイド", 10, {3}, {5}, false},
      {u"ｳﾞｨﾗ", 10, {}, {5}, false},
      {u"カイト", 10, {}, {}, false},   // an unvoiced letter is another letter
      {u"e", 2, {0, 1}, {1, 3}, true},  // the limit cuts the binders
      {u"reports", 1, {1}, {3}, true},
      {u"reports", 0, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.query) + " limit " + std::to_string(c.limit));
    const LibraryIndex::SearchResult result = index_.Search(c.query, c.limit);
    EXPECT_EQ(result.cabinets, c.cabinets);
    EXPECT_EQ(result.binders, c.binders);
    EXPECT_EQ(result.truncated, c.truncated);
    const LibraryIndex::SearchResult again = unsealed_.Search(c.query, c.limit);
    EXPECT_EQ(again.cabinets, c.cabinets);
    EXPECT_EQ(again.binders, c.binders);
  }
}

}  // namespace
}  // namespace velmor::web
