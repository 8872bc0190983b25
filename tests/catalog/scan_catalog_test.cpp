/*
 * Checks the catalog scan from end to end: it writes a sample library to disk, registers it, runs
 * ScanCatalog or CatalogScan step by step, and compares the replies and the catalog file with the
 * expected ones. ScanFixture supplies the path through this, with Install before Scan and
 * CatalogFile after it. RecordingSession keeps the frames, and the file is decoded back into
 * records. The parameterised tests cover both editions, the outcome tests cover what ends a scan
 * early or keeps the file from being written, and the last test covers SplitList.
 */
#include "catalog/scan_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/program_folder.h"
#include "catalog/catalog_records.h"
#include "catalog_test_support.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "sample_library/sample_library.h"
#include "support/temp_folder.h"

namespace velmor::catalog {
namespace {

namespace fs = std::filesystem;
using test::Archive;
using test::Binder;
using test::Cabinet;
using test::Root;
using test::Sep;
using tools::sample_library::Edition;
using tools::sample_library::IniEncoding;

// Expected frames are built with the formatter the session records with, so the tests compare code
// and payload and do not pin down the frame's own layout.
std::u16string F(int code, const std::u16string& payload = u"") { return test::RecordingSession::Frame(code, payload); }

// The announced frames are the queue without the frames that are only queued.
std::vector<std::u16string> Announced(const std::vector<std::u16string>& queue) {
  std::vector<std::u16string> announced;
  for (const std::u16string& frame : queue) {
    // Codes 1, 2 and 407 mark the start, the end and a binder without readable details; they wait
    // in the queue, while the other codes of a scan go out at once.
    if (frame != F(1) && frame != F(2) && frame != F(407)) announced.push_back(frame);
  }
  return announced;
}

// The folders and the registration live as long as the test, and library and program get separate
// folders, so that a file written to the wrong place shows up.
class ScanFixture {
 protected:
  // Writes the library, registers it and, for the Personal edition, makes
  // its roots the configured link folders: the first without its trailing
  // separator, as a user may have typed it.
  tools::sample_library::WrittenLibrary Install(const tools::sample_library::LibraryPlan& plan) {
    const tools::sample_library::WrittenLibrary written = tools::sample_library::WriteLibrary(plan, library_.Text());
    registration_.Register(plan.edition, written.installFolder);
    // Install may run several times in one test, as in the loop over unreadable files; link
    // folders of an earlier library must not remain.
    session_.linkFolders.clear();
    if (plan.edition == Edition::Personal) {
      for (const std::u16string& root : written.rootFolders) session_.linkFolders.push_back(root);
      // The folders recorded in the catalog are still expected with the separator, so every
      // Personal scan also checks that it is put back.
      if (!session_.linkFolders.empty()) session_.linkFolders.front().pop_back();
    }
    return written;
  }

  std::u16string ProgramFolderText() const { return program_.Text() + Sep(); }
  std::u16string DataFolder() const { return ProgramFolderText() + u"DATA" + Sep(); }

  // Just the queue is emptied here. The lists sent and events go on growing, so a test that scans
  // more than once has to compare the queue or clear the others itself.
  ScanOutcome Scan(const std::u16string& catalogFileName = u"catalog.dat") {
    // Each request starts with an empty queue, as the session empties it.
    session_.queue.clear();
    return ScanCatalog(session_, catalogFileName, app::PlacesIn(ProgramFolderText()));
  }

  // The catalog file as written, decoded; nothing when there is none.
  std::optional<CJxLibDataManager> CatalogFile(const std::u16string& name = u"catalog.dat") const {
    // Tells "no file" apart from "an empty catalog", which decodes to a value without records.
    if (!fs::exists(fs::path(DataFolder() + name))) return std::nullopt;
    const std::string bytes = program_.ReadFile(u"DATA" + Sep() + name);
    return DecodeCatalog(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  // A missing folder counts as empty too; a test that needs the folder to exist must check that
  // separately.
  bool DataFolderIsEmpty() const {
    const fs::path data(DataFolder());
    return !fs::exists(data) || fs::is_empty(data);
  }

  test::TempFolder library_;
  test::TempFolder program_;
  test::LibraryRegistration registration_;
  test::RecordingSession session_;
};

// The general behaviour of the scan, for both editions and both encodings in
// which the library application writes its files. The sample library derives
// the edition's type keys ("TypeList" or "TypeIdOf<name>") from the cabinets.
struct Variant {
  Edition edition;
  IniEncoding encoding;
};

// GoogleTest finds this overload through the type's namespace and prints it for a failing
// parameter; without it the message would show raw bytes.
void PrintTo(const Variant& variant, std::ostream* out) {
  *out << (variant.edition == Edition::Personal ? "Personal" : "Ent") << ", "
       << (variant.encoding == IniEncoding::Cp932 ? "cp932" : "UTF-16LE");
}

class ScanCatalogTest : public ScanFixture, public ::testing::TestWithParam<Variant> {
 protected:
  // One root named L is enough for the general tests; several roots are a matter of the Personal
  // edition and are covered by the outcome tests.
  tools::sample_library::LibraryPlan Plan(std::vector<tools::sample_library::ArchivePlan> archives) const {
    tools::sample_library::LibraryPlan plan;
    plan.edition = GetParam().edition;
    plan.encoding = GetParam().encoding;
    plan.roots = {Root(u"L", std::move(archives))};
    return plan;
  }
  bool Personal() const { return GetParam().edition == Edition::Personal; }
  // The reply numbers the Personal link folder, but the catalog file does not, hence two names for
  // the same root.
  std::u16string RootAnnounce() const { return Personal() ? u"リンクフォルダ1" : u"ドキュメントルート"; }
  std::u16string RootRecord() const { return Personal() ? u"リンクフォルダ" : u"ドキュメントルート"; }
};

TEST_P(ScanCatalogTest, OneBinderGivesTheRepliesTheTreeAndTheFile) {
  const auto written = Install(Plan({Archive(u"A", {Cabinet(u"C", u"3", {Binder(u"Foo", u"Bar", 2, 15, u"3")})})}));

  EXPECT_EQ(Scan(), ScanOutcome::Finished);

  // The details after code 402 are fixed fields followed by two texts. "00201500000303FooBar"
  // reads as label type 002, back colour 015, id 000, position 003, name length 03, then the name
  // "Foo" and the title "Bar". The cabinet's "003C" is its type followed by its name.
  const std::vector<std::u16string> queue = {
      F(1),           F(101, RootAnnounce()),          F(201, u"A"), F(301, u"003C"),
      F(401, u"Foo"), F(402, u"00201500000303FooBar"), F(2)};
  EXPECT_EQ(session_.queue, queue);
  EXPECT_EQ(session_.sent, Announced(queue));
  // The start comes before any reply.
  ASSERT_GE(session_.events.size(), 1u);
  // The start is queued and not sent, which is why it appears in events but not in sent.
  EXPECT_EQ(session_.events[0], u"queue " + F(1));

  CJxLibDataManager expected;
  expected.linkFolderRecords.emplace_back(RootRecord());
  expected.linkFolderRecords[0].syokos.emplace_back(u"A");
  CCabinetManager cabinet;
  cabinet.name = u"C";
  cabinet.type = 3;
  // The record holds the binder's full folder, ending in a separator. The position 3 is in the
  // reply but not among these values; the last number is the id.
  cabinet.binders.emplace_back(u"Foo", u"Bar", written.rootFolders[0] + u"A" + Sep() + u"C" + Sep() + u"Foo" + Sep(), 2,
                               15, 0);
  expected.linkFolderRecords[0].syokos[0].cabinets.push_back(cabinet);
  // The comparison also fails when there is no file, as an empty optional equals no catalog.
  EXPECT_EQ(CatalogFile(), expected);
}

TEST_P(ScanCatalogTest, JapaneseNamesAndTitlesComeThroughTheFileEncoding) {
  Install(Plan({Archive(u"書庫", {Cabinet(u"キャビネット", u"1", {Binder(u"日記", u"旅の記録", 1, 1, u"0")})})}));

  Scan();

  // The length 02 before "日記" counts characters; in either encoding the name takes four bytes. The
  // replies are the same for all variants, so the file encoding must be gone by then.
  EXPECT_EQ(session_.sent,
            (std::vector<std::u16string>{F(101, RootAnnounce()), F(201, u"書庫"), F(301, u"001キャビネット"),
                                         F(401, u"日記"), F(402, u"00100100000002日記旅の記録")}));
}

TEST_P(ScanCatalogTest, EveryCommaEndsAnItem) {
  tools::sample_library::LibraryPlan plan = Plan({Archive(u"A"), Archive(u"B")});
  // The plan has two archives, and the list is overridden to put an empty item between them.
  plan.roots[0].overrides = {{u"FolderInfo", u"NameList", u"A,,B"}};
  Install(plan);

  Scan();

  // The empty name is announced without payload and has no cabinets. Followed as a folder, it
  // would lead back to the root's own index, and the items of that list would turn up here as
  // cabinets.
  EXPECT_EQ(session_.sent, (std::vector<std::u16string>{F(101, RootAnnounce()), F(201, u"A"), F(201), F(201, u"B")}));
  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->linkFolderRecords[0].syokos.size(), 3u);
  EXPECT_EQ(catalog->linkFolderRecords[0].syokos[1].name, u"");
}

TEST_P(ScanCatalogTest, AMissingListKeyIsTheOneItemNone) {
  tools::sample_library::LibraryPlan plan = Plan({Archive(u"A")});
  // Removes the key but leaves the index file, which is a different case from a root without an
  // index.
  plan.roots[0].overrides = {{u"FolderInfo", u"NameList", std::nullopt}};
  Install(plan);

  Scan();

  // "None" is the default the key is read with, and it is then treated like any listed name: no
  // folder of that name exists, so nothing follows it.
  EXPECT_EQ(session_.sent, (std::vector<std::u16string>{F(101, RootAnnounce()), F(201, u"None")}));
  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->linkFolderRecords[0].syokos.size(), 1u);
  EXPECT_EQ(catalog->linkFolderRecords[0].syokos[0].name, u"None");
}

TEST_P(ScanCatalogTest, TheExPrefixIsDroppedExceptInTheAnnouncedName) {
  // The prefix is matched by case: "ExDiary" lies in the folder Diary, while "exDiary" is an
  // ordinary name and keeps all 7 characters.
  const auto written = Install(Plan({Archive(
      u"A", {Cabinet(u"C", u"1", {Binder(u"ExDiary", u"T1", 1, 1, u"0"), Binder(u"exDiary", u"T2", 1, 1, u"1")})})}));

  Scan();

  // Code 401 repeats the name as listed; code 402 has the shortened one, and its length field
  // counts the shortened form: 05 for "Diary".
  EXPECT_EQ(session_.queue,
            (std::vector<std::u16string>{F(1), F(101, RootAnnounce()), F(201, u"A"), F(301, u"001C"),
                                         F(401, u"ExDiary"), F(402, u"00100100000005DiaryT1"), F(401, u"exDiary"),
                                         F(402, u"00100100100107exDiaryT2"), F(2)}));
  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  const std::u16string cabinetFolder = written.rootFolders[0] + u"A" + Sep() + u"C" + Sep();
  EXPECT_EQ(catalog->GetBinderName(0), u"Diary");
  EXPECT_EQ(catalog->GetBinderFolder(0), cabinetFolder + u"Diary" + Sep());
  EXPECT_EQ(catalog->GetBinderName(1), u"exDiary");
  EXPECT_EQ(catalog->GetBinderFolder(1), cabinetFolder + u"exDiary" + Sep());
}

TEST_P(ScanCatalogTest, OnlyBindersWithSettingsFilesGetIds) {
  // The binder is listed but its settings file is not written, so there are no details to read.
  tools::sample_library::BinderPlan missing = Binder(u"Two", u"T", 0, 0, u"1");
  missing.hasSettingsFile = false;
  tools::sample_library::BinderPlan onlyPrefix = Binder(u"Ex", u"T", 0, 0, u"3");  // names no folder at all
  Install(Plan({Archive(
      u"A", {Cabinet(u"C", u"1",
                     {Binder(u"One", u"T", 0, 0, u"0"), missing, Binder(u"Three", u"T", 0, 0, u"2"), onlyPrefix})})}));

  Scan();

  // "Two" and "Ex" are answered with 407 and use up no id. "Three" therefore has id 001 although
  // its position is 002, which shows that the two fields are counted apart.
  EXPECT_EQ(session_.queue,
            (std::vector<std::u16string>{F(1), F(101, RootAnnounce()), F(201, u"A"), F(301, u"001C"), F(401, u"One"),
                                         F(402, u"00000000000003OneT"), F(401, u"Two"), F(407), F(401, u"Three"),
                                         F(402, u"00000000100205ThreeT"), F(401, u"Ex"), F(407), F(2)}));
  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  const auto& binders = catalog->linkFolderRecords[0].syokos[0].cabinets[0].binders;
  // Binders without details are left out of the catalog file, though their names were announced.
  ASSERT_EQ(binders.size(), 2u);
  EXPECT_EQ(binders[0].id, 0);
  EXPECT_EQ(binders[1].name, u"Three");
  EXPECT_EQ(binders[1].id, 1);
}

TEST_P(ScanCatalogTest, MissingLabelKeysReadAsZero) {
  // std::nullopt leaves the label type and back colour out of the settings file.
  Install(Plan({Archive(u"A", {Cabinet(u"C", u"1", {Binder(u"B", u"T", std::nullopt, std::nullopt, u"0")})})}));

  Scan();

  // The last frame sent is the details, because the closing code 2 is only queued. Both missing
  // numbers appear as 000.
  EXPECT_EQ(session_.sent.back(), F(402, u"00000000000001BT"));
  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  const CBinderManager& binder = catalog->linkFolderRecords[0].syokos[0].cabinets[0].binders.at(0);
  EXPECT_EQ(binder.labelType, 0);
  EXPECT_EQ(binder.backColor, 0);
}

// Every number of the index and settings files is read the same way; the
// cabinet types show it, since each becomes a field of its own reply.
TEST_P(ScanCatalogTest, NumbersAreTheLeadingIntegerAsThreeDigitFields) {
  // Three digits are a minimum width and not a limit: 1000 keeps its four, and in "-01" the sign
  // takes one place. Blanks and a plus sign before the number are skipped, and reading stops at
  // the first other character, so " \t+12abc" gives 12. Text without a number gives 0.
  const struct {
    const char16_t* text;
    const char16_t* field;
  } cases[] = {
      {u"7", u"007"},
      {u"1000", u"1000"},
      {u"-1", u"-01"},
      {u" \t+12abc", u"012"},
      {u"abc", u"000"},
      {u"", u"000"},
      {u"None", u"000"},
      {u"99999999999", u"2147483647"},  // beyond 32 bits: the nearest 32-bit value
      {u"-99999999999", u"-2147483648"},
  };
  std::vector<tools::sample_library::CabinetPlan> cabinets;
  std::vector<std::u16string> expected = {F(101, RootAnnounce()), F(201, u"A")};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Numbered names C0, C1 and so on give each case a reply of its own, so a failure points at
    // the text that was misread.
    const std::u16string name = u"C" + platform::ToU16(static_cast<long long>(i));
    cabinets.push_back(Cabinet(name, cases[i].text));
    expected.push_back(F(301, cases[i].field + name));
  }
  Install(Plan({Archive(u"A", cabinets)}));

  Scan();

  EXPECT_EQ(session_.sent, expected);
  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  // The file must hold the number itself and not the padded text: 7 for the first case, the lowest
  // 32-bit value for the last.
  EXPECT_EQ(catalog->linkFolderRecords[0].syokos[0].cabinets[0].type, 7);
  EXPECT_EQ(catalog->linkFolderRecords[0].syokos[0].cabinets.back().type, INT32_MIN);
}

// The type and position lists should run parallel to the name lists; an item
// missing from them reads like a missing key.
TEST_P(ScanCatalogTest, ShortParallelListsReadAsNone) {
  tools::sample_library::ArchivePlan archive = Archive(
      u"A",
      {Cabinet(u"C1", u"5", {Binder(u"B1", u"T", 0, 0, u"4"), Binder(u"B2", u"T", 0, 0, u"9")}), Cabinet(u"C2", u"6")});
  // Personal keeps the cabinet types in one list and Ent in a key per cabinet, so "the type of C2
  // is missing" has to be set up differently for each.
  if (Personal()) {
    archive.overrides = {{u"FolderInfo", u"TypeList", u"5"}};
  } else {
    archive.overrides = {{u"FolderInfo", u"TypeIdOfC2", std::nullopt}};
  }
  // The list covers B1 alone, although the plan gave B2 the position 9.
  archive.cabinets[0].overrides = {{u"BinderInfo", u"PosList", u"4"}};
  Install(Plan({archive}));

  Scan();

  // What is missing reads as 000: C2 does not show its planned 6, nor B2 its planned 9. B2's id
  // 001 does not depend on the list.
  EXPECT_EQ(session_.sent, (std::vector<std::u16string>{F(101, RootAnnounce()), F(201, u"A"), F(301, u"005C1"),
                                                        F(401, u"B1"), F(402, u"00000000000402B1T"), F(401, u"B2"),
                                                        F(402, u"00000000100002B2T"), F(301, u"000C2")}));
}

TEST_P(ScanCatalogTest, TextsAreCutToTheirCapacity) {
  // Titles are held to 199 characters, so 101 of these 300 must be dropped.
  const std::u16string longTitle(300, u'題');
  // The root list holds 2047 characters at most: the first 2002 make 1001
  // items, and the last item keeps 45 of its 60 characters.
  std::u16string rootList = u"A,";
  for (int i = 0; i < 999; ++i) rootList += u"X,";
  rootList += u"B," + std::u16string(60, u'C');
  tools::sample_library::LibraryPlan plan =
      Plan({Archive(u"A", {Cabinet(u"C", u"1", {Binder(u"B", longTitle, 0, 0, u"0")})})});
  plan.roots[0].overrides = {{u"FolderInfo", u"NameList", rootList}};
  // The many archives named X and the cut one have no folders, so they add names to the catalog
  // but no children; A still leads to the binder with the long title.
  Install(plan);

  Scan();

  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  const auto& archives = catalog->linkFolderRecords[0].syokos;
  // 1001 complete items plus the cut one. A list that was rejected or cut at the last comma would
  // give another count.
  ASSERT_EQ(archives.size(), 1002u);
  EXPECT_EQ(archives.back().name, std::u16string(2047 - 2002, u'C'));
  EXPECT_EQ(archives[0].cabinets.at(0).binders.at(0).title, std::u16string(199, u'題'));
}

TEST_P(ScanCatalogTest, IndexLessArchivesAndCabinetsStayWithoutChildren) {
  tools::sample_library::ArchivePlan bare = Archive(u"Bare", {Cabinet(u"Hidden", u"1")});
  // The archive's folder has no index, so its cabinet must not be found by looking at the disk.
  bare.hasIndexFile = false;
  tools::sample_library::CabinetPlan shelf = Cabinet(u"Shelf", u"2", {Binder(u"Hidden")});
  shelf.hasIndexFile = false;
  Install(Plan({bare, Archive(u"A", {shelf, Cabinet(u"C", u"3", {Binder(u"B")})})}));

  Scan();

  // The scan goes on with the next sibling: after "Bare" comes A, after "Shelf" comes C. This
  // differs from a root without an index, which stops the scan.
  EXPECT_EQ(session_.sent,
            (std::vector<std::u16string>{F(101, RootAnnounce()), F(201, u"Bare"), F(201, u"A"), F(301, u"002Shelf"),
                                         F(301, u"003C"), F(401, u"B"), F(402, u"00000000000001BT")}));
  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  const auto& archives = catalog->linkFolderRecords[0].syokos;
  // Both stay in the records as entries without children, in the order they were listed.
  ASSERT_EQ(archives.size(), 2u);
  EXPECT_TRUE(archives[0].cabinets.empty());
  ASSERT_EQ(archives[1].cabinets.size(), 2u);
  EXPECT_TRUE(archives[1].cabinets[0].binders.empty());
  EXPECT_EQ(archives[1].cabinets[1].binders.size(), 1u);
}

// A listed name is one folder below its parent. ".." would lead out of it,
// into files that the library application never meant as these indexes:
// such a name is announced and recorded, but its folder is not read.
TEST_P(ScanCatalogTest, NamesThatLeaveTheirFolderAreNotFollowed) {
  // The cabinet ".." of archive A would resolve to L/A/.., which is L itself; that is why the
  // root's index is also given a BinderInfo section below.
  tools::sample_library::LibraryPlan plan =
      Plan({Archive(u"A", {Cabinet(u"..", u"1"), Cabinet(u"C", u"2", {Binder(u"..")})})});
  // Bait for each "..": what its index or settings file would be if it were followed.
  plan.roots[0].overrides = {{u"FolderInfo", u"NameList", u"..,A"}, {u"BinderInfo", u"NameList", u"LeakedBinder"}};
  Install(plan);
  // This index lies one level above root L, where the archive ".." would lead. If that were
  // followed, LeakedCabinet would be announced right after it.
  library_.WriteFile(u"Folder.ini", "[FolderInfo]\r\nNameList=LeakedCabinet\r\n");
  library_.WriteFile(u"L" + Sep() + u"A" + Sep() + u"..ini", "[BinderInfo]\r\nTitle=LeakedTitle\r\n");

  Scan();

  EXPECT_EQ(session_.sent, (std::vector<std::u16string>{F(101, RootAnnounce()), F(201, u".."), F(201, u"A"),
                                                        F(301, u"001.."), F(301, u"002C"), F(401, u"..")}));
  EXPECT_EQ(session_.queue.back(), F(2));
  // The binder ".." is answered like one without a settings file, and this is the last reply
  // before the end.
  EXPECT_EQ(session_.queue[session_.queue.size() - 2], F(407));
}

TEST_P(ScanCatalogTest, ASecondScanStartsAfreshAndReplacesTheFile) {
  tools::sample_library::LibraryPlan plan =
      Plan({Archive(u"A", {Cabinet(u"C", u"1", {Binder(u"B1"), Binder(u"B2")})})});
  Install(plan);
  Scan();
  const auto first = CatalogFile();
  ASSERT_TRUE(first);

  // The library changes in between: B1 loses its settings file.
  fs::remove(fs::path(library_.Text(u"L")) / "A" / "C" / "B1" / "B1.ini");
  // Uses the same session, registration and catalog name as the first scan, so anything carried
  // over would show.
  Scan();

  // B1 drops out and B2 moves from id 001 to 000: ids belong to one scan and are counted anew.
  EXPECT_EQ(session_.queue,
            (std::vector<std::u16string>{F(1), F(101, RootAnnounce()), F(201, u"A"), F(301, u"001C"), F(401, u"B1"),
                                         F(407), F(401, u"B2"), F(402, u"00000000000002B2T"), F(2)}));
  const auto second = CatalogFile();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(second->GetBinderName(0), u"B2");
  // An id that was not given out yields an empty name; id 1, which was B2 in the first file, must
  // be gone.
  EXPECT_EQ(second->GetBinderName(1), u"");
}

INSTANTIATE_TEST_SUITE_P(EditionsAndEncodings, ScanCatalogTest,
                         ::testing::Values(Variant{Edition::Personal, IniEncoding::Cp932},
                                           Variant{Edition::Personal, IniEncoding::Utf16LeBom},
                                           Variant{Edition::Ent, IniEncoding::Cp932},
                                           Variant{Edition::Ent, IniEncoding::Utf16LeBom}),
                         [](const ::testing::TestParamInfo<Variant>& variant) {
                           // Test names may hold letters and digits but no blanks or commas, so
                           // the text of PrintTo cannot be used here.
                           return std::string(variant.param.edition == Edition::Personal ? "Personal" : "Ent") +
                                  (variant.param.encoding == IniEncoding::Cp932 ? "Cp932" : "Utf16");
                         });

// The outcomes of locating the library, the roots, and the catalog file.
class ScanCatalogOutcomeTest : public ScanFixture, public ::testing::Test {
 protected:
  // The edition is left at the plan's default, which is Personal, as the expected link folder
  // names show.
  static tools::sample_library::LibraryPlan PersonalPlan(std::vector<tools::sample_library::RootPlan> roots) {
    tools::sample_library::LibraryPlan plan;
    plan.roots = std::move(roots);
    return plan;
  }
  static tools::sample_library::LibraryPlan OneBinder() {
    return PersonalPlan({Root(u"L", {Archive(u"A", {Cabinet(u"C", u"1", {Binder(u"B")})})})});
  }
  // The complete replies of OneBinder. Several tests compare against them to show that trouble
  // with the catalog file does not alter what the client is told.
  const std::vector<std::u16string> kOneBinderQueue = {
      F(1), F(101, u"リンクフォルダ1"), F(201, u"A"), F(301, u"001C"), F(401, u"B"), F(402, u"00000000000001BT"), F(2)};
};

TEST_F(ScanCatalogOutcomeTest, NotInstalledQueuesOnlyTheStart) {
  // A configured link folder makes no difference while nothing is registered.
  session_.linkFolders = {library_.Text()};

  EXPECT_EQ(Scan(), ScanOutcome::Finished);

  // Not even the end, code 2, is queued, and yet the outcome is Finished; a caller cannot tell
  // this case by the outcome.
  EXPECT_EQ(session_.queue, std::vector<std::u16string>{F(1)});
  EXPECT_TRUE(session_.sent.empty());
  EXPECT_FALSE(fs::exists(fs::path(DataFolder())));
}

TEST_F(ScanCatalogOutcomeTest, MissingSettingsFileEndsTheCatalogAtOnce) {
  tools::sample_library::LibraryPlan plan = OneBinder();
  plan.hasSettingsFile = false;
  Install(plan);

  EXPECT_EQ(Scan(), ScanOutcome::Finished);

  // In contrast to a library that is not installed, the end does follow the start. The link folder
  // is configured but not announced.
  EXPECT_EQ(session_.queue, (std::vector<std::u16string>{F(1), F(2)}));
  EXPECT_TRUE(session_.sent.empty());
  EXPECT_FALSE(fs::exists(fs::path(DataFolder())));
}

TEST_F(ScanCatalogOutcomeTest, NoLinkFoldersGiveAnEmptyCatalog) {
  Install(PersonalPlan({}));

  EXPECT_EQ(Scan(), ScanOutcome::Finished);

  EXPECT_EQ(session_.queue, (std::vector<std::u16string>{F(1), F(2)}));
  EXPECT_TRUE(session_.sent.empty());
  // An empty catalog is a result and is written, as four zero bytes, whereas the two cases above
  // leave no file.
  EXPECT_EQ(program_.ReadFile(u"DATA" + Sep() + u"catalog.dat"), std::string(4, '\0'));
}

TEST_F(ScanCatalogOutcomeTest, ARootWithoutIndexStopsTheScanWithoutFile) {
  // Placed between two good roots, to show both that the first is kept in the replies and that the
  // third is not reached.
  tools::sample_library::RootPlan second = Root(u"L2", {Archive(u"Never")});
  second.hasIndexFile = false;
  Install(PersonalPlan(
      {Root(u"L1", {Archive(u"A", {Cabinet(u"C", u"1", {Binder(u"B")})})}), second, Root(u"L3", {Archive(u"Never")})}));
  // A catalog of that name from an earlier scan stays as it was.
  fs::create_directories(fs::path(DataFolder()));
  program_.WriteFile(u"DATA" + Sep() + u"catalog.dat", "earlier");

  EXPECT_EQ(Scan(), ScanOutcome::Finished);

  // The root is announced before its index is looked for, so link folder 2 appears, directly
  // followed by the end.
  EXPECT_EQ(session_.queue,
            (std::vector<std::u16string>{F(1), F(101, u"リンクフォルダ1"), F(201, u"A"), F(301, u"001C"), F(401, u"B"),
                                         F(402, u"00000000000001BT"), F(101, u"リンクフォルダ2"), F(2)}));
  EXPECT_EQ(program_.ReadFile(u"DATA" + Sep() + u"catalog.dat"), "earlier");
}

TEST_F(ScanCatalogOutcomeTest, RootsAreAnnouncedByPositionAndRecordedUnderOneName) {
  Install(PersonalPlan({Root(u"L1", {Archive(u"A")}), Root(u"L2", {Archive(u"B")})}));

  Scan();

  EXPECT_EQ(session_.sent, (std::vector<std::u16string>{F(101, u"リンクフォルダ1"), F(201, u"A"),
                                                        F(101, u"リンクフォルダ2"), F(201, u"B")}));
  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->linkFolderRecords.size(), 2u);
  // The number belongs to the reply alone; in the file the roots are told apart by their order.
  EXPECT_EQ(catalog->linkFolderRecords[0].name, u"リンクフォルダ");
  EXPECT_EQ(catalog->linkFolderRecords[1].name, u"リンクフォルダ");
  EXPECT_EQ(catalog->linkFolderRecords[1].syokos.at(0).name, u"B");
}

TEST_F(ScanCatalogOutcomeTest, ANameThatIsNoPlainFileNameWritesNoFile) {
  Install(OneBinder());
  // Separators of both platforms, the colon and the dot names are refused everywhere, even where
  // the system would accept them in a file name.
  std::vector<std::u16string> refused = {u"", u".", u"..", u"a/b", u"a\\b", u"c:x", u"..\\x", u"../x"};
#ifdef _WIN32
  // Windows takes these names for devices regardless of case, of an extension, and of a blank or
  // dot after the name; opening one would not create a file.
  for (const char16_t* device : {u"CON", u"nul.txt", u"Com1", u"LPT9.log", u"aux .dat", u"PRN."}) {
    refused.push_back(device);
  }
#endif
  for (const std::u16string& name : refused) {
    SCOPED_TRACE(platform::ToUtf8(name));
    EXPECT_EQ(Scan(name), ScanOutcome::Finished);
    // The library is scanned in full before the name matters, and refusing it is not reported as a
    // failure.
    EXPECT_EQ(session_.queue, kOneBinderQueue);
  }
  // The data folder is made before the name is looked at, and stays empty.
  EXPECT_TRUE(fs::is_directory(fs::path(DataFolder())));
  EXPECT_TRUE(DataFolderIsEmpty());
  // DATA is the one entry allowed. "../x" and "..\x" would otherwise have left a file x here,
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(program_.Path()), fs::directory_iterator()), 1);
}

TEST_F(ScanCatalogOutcomeTest, ADataFolderThatCannotBeMadeWritesNoFile) {
  Install(OneBinder());
  // A file where the program's folder should be.
  const std::u16string notAFolder = program_.WriteFile(u"program", "a file");

  // Called directly, since Scan uses the fixture's own program folder. DATA cannot be created
  // below a plain file, but the outcome is the same as for a refused name.
  EXPECT_EQ(ScanCatalog(session_, u"catalog.dat", app::PlacesIn(notAFolder + Sep())), ScanOutcome::Finished);

  EXPECT_EQ(session_.queue, kOneBinderQueue);
  EXPECT_EQ(program_.ReadFile(u"program"), "a file");
}

TEST_F(ScanCatalogOutcomeTest, ACatalogFileThatCannotBeWrittenIsReported) {
  Install(OneBinder());
  // A folder of the catalog's name cannot be replaced by a file.
  fs::create_directories(fs::path(DataFolder() + u"catalog.dat"));

  // The folder and the name are fine here and the write itself fails, which is the case that gets
  // an outcome of its own.
  EXPECT_EQ(Scan(), ScanOutcome::CatalogFileWriteFailed);

  // The replies are complete up to the closing code 2: the client has the whole catalog even when
  // the file could not be stored.
  EXPECT_EQ(session_.queue, kOneBinderQueue);
  EXPECT_TRUE(fs::is_directory(fs::path(DataFolder() + u"catalog.dat")));
  // Nothing half-written is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(DataFolder())), fs::directory_iterator()), 1);
}

// A library file that is there but cannot be read (here a folder in its
// place; the platform's tests make opens fail for want of descriptors) ends
// the request where it is met: no reply after it, no catalog file.
TEST_F(ScanCatalogOutcomeTest, AnUnreadableLibraryFileAbandonsTheScan) {
  // One row per kind of file the scan reads, each with the replies made before that file is met.
  struct Case {
    const char* what;
    Edition edition;
    // A function, because the path depends on the library as written in that pass.
    std::u16string (*file)(const tools::sample_library::WrittenLibrary& written);  // the file that cannot be read
    std::vector<std::u16string> queue;
  };
  const std::u16string root = u"リンクフォルダ1";
  // The Ent case has to come first. The registration is not cleared between the passes, and where
  // both editions are registered Personal is used, so an Ent pass after a Personal one would scan
  // by the wrong registration.
  const std::vector<Case> cases = {
      {"the Ent edition's settings file",
       Edition::Ent,
       [](const tools::sample_library::WrittenLibrary& w) { return w.settingsFile; },
       {F(1)}},
      {"a root's index file",
       Edition::Personal,
       [](const tools::sample_library::WrittenLibrary& w) { return w.rootFolders[0] + u"Folder.ini"; },
       {F(1), F(101, root)}},
      {"an archive's index file",
       Edition::Personal,
       [](const tools::sample_library::WrittenLibrary& w) { return w.rootFolders[0] + u"A" + Sep() + u"Folder.ini"; },
       {F(1), F(101, root), F(201, u"A")}},
      {"a cabinet's index file",
       Edition::Personal,
       [](const tools::sample_library::WrittenLibrary& w) {
         return w.rootFolders[0] + u"A" + Sep() + u"C" + Sep() + u"Folder.ini";
       },
       {F(1), F(101, root), F(201, u"A"), F(301, u"001C")}},
      {"a binder's settings file",
       Edition::Personal,
       [](const tools::sample_library::WrittenLibrary& w) {
         return w.rootFolders[0] + u"A" + Sep() + u"C" + Sep() + u"B" + Sep() + u"B.ini";
       },
       {F(1), F(101, root), F(201, u"A"), F(301, u"001C"), F(401, u"B")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The library is written anew for each case, which restores the file the previous case took
    // away.
    tools::sample_library::LibraryPlan plan = OneBinder();
    plan.edition = c.edition;
    const tools::sample_library::WrittenLibrary written = Install(plan);
    const fs::path unreadable(c.file(written));
    ASSERT_TRUE(fs::remove(unreadable));
    // The path still exists, so this is not the "missing file" case, but it cannot be opened for
    // reading as a file.
    fs::create_directory(unreadable);
    // A catalog of that name from an earlier scan stays as it was.
    fs::create_directories(fs::path(DataFolder()));
    program_.WriteFile(u"DATA" + Sep() + u"catalog.dat", "earlier");
    std::u16string failedFile;

    // Done by hand because ScanCatalog is called directly here, to pass the extra argument that
    // receives the failed path.
    session_.queue.clear();
    EXPECT_EQ(ScanCatalog(session_, u"catalog.dat", app::PlacesIn(ProgramFolderText()), &failedFile),
              ScanOutcome::LibraryFileUnreadable);

    // The path must match in every character, including the separator that Install removed from
    // the first link folder.
    EXPECT_EQ(failedFile, unreadable.u16string());
    // No closing code 2, unlike a root without an index: the client is not told that the catalog
    // is complete.
    EXPECT_EQ(session_.queue, c.queue);
    EXPECT_EQ(program_.ReadFile(u"DATA" + Sep() + u"catalog.dat"), "earlier");
    // The folder must go, or the next pass could not write a file in its place.
    fs::remove(unreadable);
  }
}

// The demo's library, with its odd cases, holds together: every binder name
// is followed by its details or by 407, the ids count up in reply order, and
// the catalog file knows exactly the binders that were given ids.
class StandardLibraryScanTest : public ScanFixture, public ::testing::TestWithParam<Edition> {};

TEST_P(StandardLibraryScanTest, RepliesIdsAndFileAgree) {
  const auto written = Install(tools::sample_library::StandardLibrary(GetParam(), IniEncoding::Cp932, 2));

  ASSERT_EQ(Scan(), ScanOutcome::Finished);

  const std::vector<std::u16string>& q = session_.queue;
  int nextId = 0;
  int missing = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    // A frame without payload is the beginning of every frame with the same code, so it serves as
    // the prefix to look for.
    if (!q[i].starts_with(F(401))) continue;
    ASSERT_LT(i + 1, q.size());
    if (q[i + 1] == F(407)) {
      ++missing;
      continue;
    }
    ASSERT_TRUE(q[i + 1].starts_with(F(402)));
    // The id is the third field of the details: label type and back colour take three characters
    // each, so it starts 6 after the code. This holds as long as those two numbers have at most
    // three digits.
    EXPECT_EQ(q[i + 1].substr(F(402).size() + 6, 3), platform::FormatZeroPadded(nextId++, 3));
  }
  // The writer's own count of settings files must match the ids given out, so no binder is lost or
  // counted twice.
  EXPECT_EQ(nextId, written.bindersWithSettings);
  EXPECT_EQ(missing, 1);  // 設定なし
  // A binder with the prefix dropped: label type 2, back colour 15, id 6, position 3 and a name of
  // 5 characters.
  EXPECT_NE(std::find(q.begin(), q.end(), F(402, u"00201500600305Diary接頭辞つき")), q.end());
  // A cabinet type of four digits, which widens its field and moves the name along.
  EXPECT_NE(std::find(q.begin(), q.end(), F(301, u"1000日誌")), q.end());
  EXPECT_EQ(std::count(q.begin(), q.end(), F(201)), 1);  // the empty archive name
  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  // The highest id given out is known to the file and the next one is not, so the two agree at the
  // boundary.
  EXPECT_FALSE(catalog->GetBinderName(nextId - 1).empty());
  EXPECT_EQ(catalog->GetBinderName(nextId), u"");
}

// The scan in steps is the same scan: each step announces at most one item
// (a binder's name and details), and the catalog file comes last, by itself.
TEST_P(StandardLibraryScanTest, StepsAnnounceOneItemAtATimeAndWriteTheFileLast) {
  Install(tools::sample_library::StandardLibrary(GetParam(), IniEncoding::Cp932, 2));
  // The scan in one go serves as the reference. It writes to a name of its own so that both files
  // can be compared at the end.
  ASSERT_EQ(Scan(u"whole.dat"), ScanOutcome::Finished);
  const std::vector<std::u16string> whole = session_.events;
  // Leaves just the events of the stepwise scan for the comparison with the saved ones.
  session_.events.clear();

  CatalogScan scan(session_, u"steps.dat", app::PlacesIn(ProgramFolderText()));
  std::optional<ScanOutcome> outcome;
  int steps = 0;
  while (!outcome) {
    // Marks where this step's events begin, since the list keeps growing.
    const std::size_t before = session_.events.size();
    outcome = scan.Step();
    ++steps;
    std::size_t sends = 0;
    for (std::size_t i = before; i < session_.events.size(); ++i) sends += session_.events[i].starts_with(u"send ");
    // Two is the most a step may send: a binder's name and its details. Frames that are only
    // queued are not counted.
    EXPECT_LE(sends, 2u) << "step " << steps;
    if (!outcome) {
      // Until Step returns an outcome, a client that stops the scan must find no file.
      EXPECT_FALSE(CatalogFile(u"steps.dat")) << "step " << steps;
    }
  }
  EXPECT_EQ(*outcome, ScanOutcome::Finished);
  // Events hold queued and sent frames in one order, so this compares their interleaving as well
  // as their contents.
  EXPECT_EQ(session_.events, whole);
  // Guards against a scan that does its work in a handful of large steps.
  EXPECT_GT(steps, 10);
  EXPECT_EQ(program_.ReadFile(u"DATA" + Sep() + u"steps.dat"), program_.ReadFile(u"DATA" + Sep() + u"whole.dat"));
  // The record tree it keeps is the file's, and the roots are those it walked.
  EXPECT_EQ(scan.Records(), CatalogFile(u"steps.dat"));
  EXPECT_EQ(scan.Location().status, catalog::LibraryStatus::Found);
  // One record per root holds because this library's scan ran to its end; a scan that stops at a
  // root would leave fewer.
  EXPECT_EQ(scan.Location().roots.size(), scan.Records().linkFolderRecords.size());
  // Once ended, a step does nothing more.
  EXPECT_EQ(scan.Step(), ScanOutcome::Finished);
  // The outcome is repeated, but the end is not queued a second time.
  EXPECT_EQ(session_.events, whole);
}

INSTANTIATE_TEST_SUITE_P(Editions, StandardLibraryScanTest, ::testing::Values(Edition::Personal, Edition::Ent),
                         [](const ::testing::TestParamInfo<Edition>& edition) {
                           return edition.param == Edition::Personal ? "Personal" : "Ent";
                         });

// Without a "DataFolder" key the Ent edition's root is the relative folder
// "None", which the current folder decides.
class ScanEntWithoutDataFolderTest : public ScanFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    tools::sample_library::LibraryPlan plan;
    plan.edition = Edition::Ent;
    plan.writeDataFolder = false;
    plan.roots = {Root(u"Docs", {Archive(u"A")})};
    // Installed before the current folder changes; the library itself lies elsewhere, and nothing
    // in it tells the scan where.
    Install(plan);
    saved_ = fs::current_path();
    // The current folder belongs to the whole process, so it is saved and set back in TearDown.
    // That runs before current_ is destroyed, which matters on Windows, where a folder in use as
    // the current one cannot be deleted.
    fs::current_path(current_.Path());
  }
  void TearDown() override { fs::current_path(saved_); }

  test::TempFolder current_;
  fs::path saved_;
};

TEST_F(ScanEntWithoutDataFolderTest, ScanStopsAtTheMissingRootIndex) {
  EXPECT_EQ(Scan(), ScanOutcome::Finished);

  // The new current folder is empty, so the root has no index and the scan ends right after
  // announcing it. The planned archive A is not seen.
  EXPECT_EQ(session_.queue, (std::vector<std::u16string>{F(1), F(101, u"ドキュメントルート"), F(2)}));
  EXPECT_TRUE(DataFolderIsEmpty());
}

TEST_F(ScanEntWithoutDataFolderTest, AFolderNamedNoneInTheCurrentFolderIsScanned) {
  fs::create_directory(current_.Path() / "None");
  // Just the index is written. The archive it names has no folder, so the announcement of its name
  // is the last one sent.
  current_.WriteFile(u"None" + Sep() + u"Folder.ini", "[FolderInfo]\r\nNameList=FromNone\r\n");

  Scan();

  EXPECT_EQ(session_.sent, (std::vector<std::u16string>{F(101, u"ドキュメントルート"), F(201, u"FromNone")}));
  const auto catalog = CatalogFile();
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->linkFolderRecords.at(0).syokos.at(0).name, u"FromNone");
}

TEST(ScanCatalogProgramFolderTest, WritesTheCatalogBesideTheProgram) {
  // This test stands apart from ScanFixture because it needs the real places of the running
  // program instead of a temporary folder.
  test::LibraryRegistration registration;
  test::TempFolder library;
  tools::sample_library::LibraryPlan plan;
  plan.roots = {Root(u"L", {Archive(u"A")})};
  const auto written = tools::sample_library::WriteLibrary(plan, library.Text());
  registration.Register(Edition::Personal, written.installFolder);
  test::RecordingSession session;
  session.linkFolders = written.rootFolders;
  // The real DATA folder may hold other files or be shared with a parallel run, so the name is
  // made random to avoid replacing anything.
  const std::u16string name = u"scan-test-" + platform::ToU16(static_cast<long long>(std::random_device()())) + u".dat";
  const fs::path file = fs::path(app::ProgramFolder() + u"DATA" + Sep() + name);

  EXPECT_EQ(ScanCatalog(session, name, app::ProgramPlaces()), ScanOutcome::Finished);

  EXPECT_TRUE(fs::is_regular_file(file));
  // Removes what the test wrote; the DATA folder itself is left in place.
  fs::remove(file);
}

TEST(SplitListTest, CutsAtEveryCommaAndKeepsEmptyItems) {
  using List = std::vector<std::u16string>;
  // A comma ends the item before it, and text after the last comma counts only if there is some:
  // "a," is one item and "," is one empty item, but ",a" is two. Blanks are kept and quotes have
  // no meaning, so a quoted comma still cuts.
  const struct {
    const char16_t* text;
    List items;
  } cases[] = {
      {u"a,,b", {u"a", u"", u"b"}},
      {u",a", {u"", u"a"}},
      {u"a,", {u"a"}},
      {u",", {u""}},
      {u",,", {u"", u""}},
      {u"", {}},
      {u" a , b ", {u" a ", u" b "}},
      {u"\"a,b\"", {u"\"a", u"b\""}},
      {u"書庫1,書庫2", {u"書庫1", u"書庫2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitList(c.text), c.items) << platform::ToUtf8(c.text);
}

}  // namespace
}  // namespace velmor::catalog
