/*
 * Pins down the binary form of the catalog tree and the behaviour of the records that make it up.
 * Expected bytes are written as hex text and compared with what the writer produces, or fed to the
 * reader, so a change that alters both directions alike is still caught. Nested records are link
 * folder, archive, cabinet and binder, each list preceded by its count. Damaged input must give an
 * empty optional or false and leave the target as it was. The last tests build trees through the
 * root's add methods, which work on the last link folder, and look binders up by id.
 */
#include "catalog/catalog_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_archive.h"

namespace velmor::catalog {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "01 ff fe" -> {0x01, 0xFF, 0xFE}; keeps expected encodings readable.
Bytes Hex(std::string_view text) {
  Bytes bytes;
  // Holds the first digit of a pair, or -1 when none is waiting.
  int pending = -1;
  for (char c : text) {
    int nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else {
      // Other characters are skipped without ending a pair, and a lone digit at the end is
      // dropped, so a mistyped literal gives fewer bytes instead of an error.
      continue;
    }
    if (pending < 0) {
      pending = nibble;
    } else {
      // For "4C", pending is 4 and nibble is 12, giving 4 * 16 + 12 = 76 = 0x4C.
      bytes.push_back(static_cast<std::uint8_t>(pending * 16 + nibble));
      pending = -1;
    }
  }
  return bytes;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Int32Bytes(std::int32_t value) {
  ArchiveWriter writer;
  writer.WriteInt32(value);
  return writer.TakeBytes();
}

Bytes StringBytes(std::u16string_view text) {
  ArchiveWriter writer;
  writer.WriteString(text);
  return writer.TakeBytes();
}

// The smallest tree with a record at each level. The cabinet has to be added before the binder,
// because AddBinder addresses a cabinet that already exists. The last binder argument is its id,
// here 0, which the lookup tests rely on.
CJxLibDataManager OneOfEach() {
  CJxLibDataManager root;
  root.linkFolderRecords.emplace_back(u"L");
  root.linkFolderRecords.back().syokos.emplace_back(u"S");
  CCabinetManager cabinet;
  cabinet.name = u"C";
  cabinet.type = 3;
  root.AddCabinet(cabinet, 0);
  root.AddBinder(0, 0, CBinderManager(u"B", u"T", u"D\\", 1, 2, 0));
  return root;
}

// A tree with every level repeated, negative numbers, Japanese text, a text
// needing the 16-bit length form, a surrogate pair and a lone surrogate (which
// only survives if the UTF-16 units are carried as they are).
CJxLibDataManager Sample() {
  CJxLibDataManager root;
  for (int f = 0; f < 2; ++f) {
    CLinkFolderManager linkFolder(f == 0 ? u"リンク" : u"");
    for (int s = 0; s < 2; ++s) {
      CSyokoManager syoko(u"書庫" + std::u16string(1, static_cast<char16_t>(u'0' + s)));
      for (int c = 0; c < 2; ++c) {
        CCabinetManager cabinet;
        cabinet.name = u"キャビネット\U0001F4C1";
        // Gives the types -1 and 0.
        cabinet.type = c - 1;
        // The last argument makes the ids distinct: link folder 1, archive 0, cabinet 1 gives 101.
        // The 300-unit title is past 254, the longest text with a one-byte length.
        cabinet.binders.emplace_back(u"バインダー", std::u16string(300, u'題'),
                                     u"C:\\データ\\" + std::u16string(1, static_cast<char16_t>(0xD800)), -7, 0x00FFEEDD,
                                     f * 100 + s * 10 + c);
        // A binder with nothing set, so that default values also make the round trip.
        cabinet.binders.emplace_back();
        syoko.cabinets.push_back(cabinet);
      }
      linkFolder.syokos.push_back(syoko);
    }
    root.linkFolderRecords.push_back(linkFolder);
  }
  // Ends the encoding with a link folder whose archive count is zero, so the last four bytes are a
  // count and not binder data.
  root.linkFolderRecords.emplace_back(u"empty");
  return root;
}

// Names parameterised cases after their own "name" field.
struct CaseName {
  // GoogleTest accepts only letters, digits and underscores in these names and wants them unique
  // within a suite, which limits what a case's name field may hold.
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& testInfo) const {
    return testInfo.param.name;
  }
};

// --- encoding ---

TEST(CatalogEncodeTest, MatchesTheClientsFileByteForByte) {
  // In order: one link folder "L", one archive "S", one cabinet "C", its type 3, one binder, then
  // the texts "B", "T" and "D\" and the three integers 1, 2 and 0. The cabinet's type comes before
  // its binder count.
  const Bytes expected =
      Hex("01 00 00 00 FF FE FF 01 4C 00 01 00 00 00 FF FE FF 01 53 00 01 00 00 00"
          "FF FE FF 01 43 00 03 00 00 00 01 00 00 00 FF FE FF 01 42 00 FF FE FF 01"
          "54 00 FF FE FF 02 44 00 5C 00 01 00 00 00 02 00 00 00 00 00 00 00");
  // Hex skips what it cannot read, so the length check catches a slip in the literal itself: 4 +
  // 10 + 10 + 14 + 32 = 70.
  ASSERT_EQ(expected.size(), 70u);

  EXPECT_EQ(EncodeCatalog(OneOfEach()), expected);
  EXPECT_EQ(DecodeCatalog(expected), OneOfEach());
}

TEST(CatalogEncodeTest, EmptyCatalogIsAZeroCount) { EXPECT_EQ(EncodeCatalog(CJxLibDataManager()), Hex("00 00 00 00")); }

TEST(CatalogEncodeTest, IntegersAreLittleEndianTwosComplement) {
  EXPECT_EQ(Int32Bytes(0x01020304), Hex("04 03 02 01"));
  EXPECT_EQ(Int32Bytes(-2), Hex("FE FF FF FF"));
}

// A text length in UTF-16 units and the marker and length bytes expected in front of it.
struct LengthForm {
  std::size_t length;
  const char* header;
};

class StringLengthFormTest : public testing::TestWithParam<LengthForm> {};

TEST_P(StringLengthFormTest, WritesTheShortestFormAndReadsItBack) {
  const LengthForm& form = GetParam();
  std::u16string text(form.length, u'x');
  // back() on an empty string is undefined, and length 0 is one of the cases.
  if (!text.empty()) {
    text.back() = u'あ';  // a unit whose high byte is not zero
  }
  const Bytes header = Hex(form.header);

  const Bytes bytes = StringBytes(text);
  // Stops the test on a wrong size, which also keeps std::equal from running past the end of a
  // short result.
  ASSERT_EQ(bytes.size(), header.size() + 2 * form.length);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));

  ArchiveReader reader(bytes);
  EXPECT_EQ(reader.ReadString(), text);
  EXPECT_EQ(reader.remaining(), 0u);
}

// After the wide marker FF FE FF, lengths up to 254 take one byte. 255 to 65533 take FF and 16
// bits, and from 65534 on the form is FF FF FF and 32 bits. 70000 is 0x11170, hence 70 11 01 00.
INSTANTIATE_TEST_SUITE_P(Boundaries, StringLengthFormTest,
                         testing::Values(LengthForm{0, "FF FE FF 00"}, LengthForm{254, "FF FE FF FE"},
                                         LengthForm{255, "FF FE FF FF FF 00"}, LengthForm{65533, "FF FE FF FF FD FF"},
                                         LengthForm{65534, "FF FE FF FF FF FF FE FF 00 00"},
                                         LengthForm{70000, "FF FE FF FF FF FF 70 11 01 00"}));

TEST(CatalogEncodeTest, StringUnitsAreUtf16LittleEndian) {
  EXPECT_EQ(StringBytes(u"AB"), Hex("FF FE FF 02 41 00 42 00"));
  // The length counts units, not characters: U+1F4C1 is the pair D83D DCC1, so two characters make
  // a length of 3.
  EXPECT_EQ(StringBytes(u"あ\U0001F4C1"), Hex("FF FE FF 03 42 30 3D D8 C1 DC"));
}

// --- reading the forms other writers produce ---

struct ReadCase {
  const char* name;
  const char* bytes;
  std::u16string expected;
};

class StringReadFormTest : public testing::TestWithParam<ReadCase> {};

// Nothing may remain after the text, since the next field of a record is read from where the
// string ends.
TEST_P(StringReadFormTest, ReadsTheText) {
  const Bytes bytes = Hex(GetParam().bytes);
  ArchiveReader reader(bytes);
  EXPECT_EQ(reader.ReadString(), GetParam().expected);
  EXPECT_EQ(reader.remaining(), 0u);
}

// A length field with all bits set passes on to the next wider one: 8, 16, 32, then 64 bits.
// Without the marker FF FE FF the length counts bytes, so three Japanese characters have length 6;
// with it, the length counts 16-bit units.
INSTANTIATE_TEST_SUITE_P(Forms, StringReadFormTest,
                         testing::Values(
                             // 8-bit characters are in the host's ANSI code page (932 here).
                             ReadCase{"AnsiByteLength", "06 83 65 83 58 83 67", u"テスト"},
                             ReadCase{"AnsiWordLength", "FF 06 00 83 65 83 58 83 67", u"テスト"},
                             ReadCase{"AnsiDwordLength", "FF FF FF 02 00 00 00 41 42", u"AB"},
                             ReadCase{"AnsiQwordLength", "FF FF FF FF FF FF FF 02 00 00 00 00 00 00 00 41 42", u"AB"},
                             ReadCase{"AnsiEmpty", "00", u""}, ReadCase{"WideByteLength", "FF FE FF 01 42 30", u"あ"},
                             ReadCase{"WideWordLength", "FF FE FF FF 01 00 42 30", u"あ"},
                             ReadCase{"WideQwordLength", "FF FE FF FF FF FF FF FF FF FF 01 00 00 00 00 00 00 00 42 30",
                                      u"あ"}),
                         CaseName());

// --- damaged input ---

struct DamagedCase {
  const char* name;
  Bytes bytes;
};

class DamagedStringTest : public testing::TestWithParam<DamagedCase> {};

// A failed read must put the position back to the start of the string, even when the marker and
// length were already read.
TEST_P(DamagedStringTest, FailsAndLeavesThePositionAlone) {
  const Bytes& bytes = GetParam().bytes;
  ArchiveReader reader(bytes);
  EXPECT_EQ(reader.ReadString(), std::nullopt);
  EXPECT_EQ(reader.position(), 0u);
}

// The 64-bit cases sit on both sides of the limit 0x7FFFFFFF: 0x80000000 is above it, while
// 0x7FFFFFFF itself fails for lack of data. HugeDwordLength claims 4294967294 units, whose size in
// bytes no longer fits 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStringTest,
    testing::Values(DamagedCase{"Nothing", {}}, DamagedCase{"MarkerCut", Hex("FF FE")},
                    DamagedCase{"WideLengthMissing", Hex("FF FE FF")}, DamagedCase{"AnsiShort", Hex("03 41 42")},
                    DamagedCase{"WideOddByte", Hex("FF FE FF 01 42")},
                    DamagedCase{"HugeDwordLength", Hex("FF FE FF FF FF FF FE FF FF FF 41 00")},
                    DamagedCase{"QwordAboveLimit", Hex("FF FE FF FF FF FF FF FF FF FF 00 00 00 80 00 00 00 00 41 00")},
                    DamagedCase{"QwordAtLimitWithoutData", Hex("FF FF FF FF FF FF FF FF FF FF 7F 00 00 00 00 41")},
                    // Would read as a 1-byte text if the length were cut to 32 bits.
                    DamagedCase{"QwordHugeHighBits", Hex("FF FF FF FF FF FF FF 01 00 00 00 00 00 00 80 41")}),
    CaseName());

TEST(CatalogDecodeTest, EveryTruncationFails) {
  const Bytes whole = EncodeCatalog(Sample());
  // The whole encoding has to decode first; otherwise a decoder that refuses this tree outright
  // would pass the loop below.
  ASSERT_EQ(DecodeCatalog(whole), Sample());
  for (std::size_t size = 0; size < whole.size(); ++size) {
    ASSERT_EQ(DecodeCatalog(std::span(whole.data(), size)), std::nullopt) << "prefix of " << size << " bytes";
  }
}

// The counts are large enough that sizing anything by them would exhaust
// memory, so passing also shows nothing was.
class DamagedCatalogTest : public testing::TestWithParam<DamagedCase> {};

// In HugeRootCount the count is 2147483647 with eight zero bytes behind it. The first empty link
// folder takes five of them, and the second runs out inside its archive count.
TEST_P(DamagedCatalogTest, Fails) { EXPECT_EQ(DecodeCatalog(GetParam().bytes), std::nullopt); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedCatalogTest,
    testing::Values(DamagedCase{"HugeRootCount", Hex("FF FF FF 7F 00 00 00 00 00 00 00 00")},
                    DamagedCase{"HugeBinderCount", Hex("01 00 00 00 00 01 00 00 00 00 01 00 00 00 00 00 00 00 00"
                                                       "FF FF FF 7F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")},
                    DamagedCase{"HugeNameLength", Hex("01 00 00 00 FF FE FF FF FF FF FF FF FF 7F")}),
    CaseName());

TEST(CatalogDecodeTest, NonPositiveCountsMeanNoChildren) {
  // FF FF FF FF is the count -1. Read as unsigned, it would ask for over four billion link
  // folders.
  EXPECT_EQ(DecodeCatalog(Hex("FF FF FF FF")), CJxLibDataManager());

  // link folder "", archive "", cabinet "" type 5 with count INT32_MIN
  const auto decoded = DecodeCatalog(Hex("01 00 00 00 00 01 00 00 00 00 01 00 00 00 00 05 00 00 00 00 00 00 80"));
  ASSERT_TRUE(decoded);
  const CCabinetManager& cabinet = decoded->linkFolderRecords.at(0).syokos.at(0).cabinets.at(0);
  EXPECT_EQ(cabinet.type, 5);
  EXPECT_TRUE(cabinet.binders.empty());
}

// Decoding ends with the last counted record, so trailing data is no error, whereas a missing byte
// is.
TEST(CatalogDecodeTest, IgnoresBytesAfterTheRoot) {
  const Bytes bytes = Concat(EncodeCatalog(OneOfEach()), Hex("DE AD BE EF"));
  EXPECT_EQ(DecodeCatalog(bytes), OneOfEach());
}

TEST(CatalogDecodeTest, RoundTripsAWholeTree) {
  const CJxLibDataManager sample = Sample();
  EXPECT_EQ(DecodeCatalog(EncodeCatalog(sample)), sample);
}

TEST(CatalogDeserializeTest, ReplacesTheWholeRecord) {
  // Starts with two binders, so the result shows whether reading replaces the list or appends to
  // it. The bytes hold one binder with three empty texts in the 8-bit form.
  CCabinetManager loaded = Sample().linkFolderRecords[0].syokos[0].cabinets[0];
  const Bytes bytes =
      Hex("FF FE FF 01 4E 00 09 00 00 00 01 00 00 00 00 00 00"
          "01 00 00 00 02 00 00 00 03 00 00 00");
  ArchiveReader reader(bytes);

  ASSERT_TRUE(loaded.Deserialize(reader));

  CCabinetManager expected;
  expected.name = u"N";
  expected.type = 9;
  expected.binders.emplace_back(u"", u"", u"", 1, 2, 3);
  EXPECT_EQ(loaded, expected);
}

TEST(CatalogDeserializeTest, FailureLeavesTheRecordUnchanged) {
  const CLinkFolderManager original = Sample().linkFolderRecords[0];
  ArchiveWriter writer;
  CLinkFolderManager(u"other").Serialize(writer);
  const Bytes& bytes = writer.bytes();
  // One byte short of 18: the name "other" can still be read in full and the archive count cannot.
  // A record filled in field by field would already have lost its old name here.
  ArchiveReader reader(std::span(bytes.data(), bytes.size() - 1));

  CLinkFolderManager record = original;
  EXPECT_FALSE(record.Deserialize(reader));
  EXPECT_EQ(record, original);
}

// --- building the tree ---

class CatalogBuildTest : public testing::Test {
 protected:
  // Two link folders with two archives each, cabinets only in the last one.
  void SetUp() override {
    for (const char16_t* name : {u"first", u"second"}) {
      CLinkFolderManager linkFolder(name);
      linkFolder.syokos.emplace_back(u"a0");
      linkFolder.syokos.emplace_back(u"a1");
      root.linkFolderRecords.push_back(linkFolder);
    }
    CCabinetManager cabinet;
    cabinet.name = u"c0";
    // Index 1 is the archive "a1" of "second", the link folder added last. The other three
    // archives stay without cabinets.
    root.AddCabinet(cabinet, 1);
  }

  // Counts over the whole tree, so a binder that lands in the wrong cabinet is noticed too.
  std::size_t BinderCount() const {
    std::size_t count = 0;
    for (const auto& linkFolder : root.linkFolderRecords) {
      for (const auto& syoko : linkFolder.syokos) {
        for (const auto& cabinet : syoko.cabinets) {
          count += cabinet.binders.size();
        }
      }
    }
    return count;
  }

  CJxLibDataManager root;
};

// AddCabinet takes only an archive index; the link folder is implied. A tree is therefore built
// front to back, finishing one link folder before the next is appended.
TEST_F(CatalogBuildTest, AddCabinetGoesToTheLastLinkFolder) {
  CCabinetManager cabinet;
  cabinet.name = u"new";
  cabinet.type = 4;
  root.AddCabinet(cabinet, 0);

  EXPECT_TRUE(root.linkFolderRecords[0].syokos[0].cabinets.empty());
  ASSERT_EQ(root.linkFolderRecords[1].syokos[0].cabinets.size(), 1u);
  EXPECT_EQ(root.linkFolderRecords[1].syokos[0].cabinets[0], cabinet);
}

TEST_F(CatalogBuildTest, AddCabinetOutOfRangeAddsNothing) {
  const CJxLibDataManager before = root;
  // 2 is the first index past the end. The smallest int is written as a subtraction because
  // 2147483648 does not fit an int literal.
  for (int index : {2, -1, -2147483647 - 1}) {
    root.AddCabinet(CCabinetManager(), index);
    EXPECT_EQ(root, before) << "index " << index;
  }
}

// The arguments are the archive index and then the cabinet index, both within the last link
// folder.
TEST_F(CatalogBuildTest, AddBinderGoesToTheAddressedCabinet) {
  const CBinderManager binder(u"n", u"t", u"f", 1, 2, 3);
  root.AddBinder(1, 0, binder);

  ASSERT_EQ(BinderCount(), 1u);
  EXPECT_EQ(root.linkFolderRecords[1].syokos[1].cabinets[0].binders.at(0), binder);
}

TEST_F(CatalogBuildTest, AddBinderOutOfRangeAddsNothing) {
  // In turn: an archive without cabinets, an archive past the end, a cabinet past the end, and a
  // negative value for each index. The tree is shared by the cases, so the count has to stay 0
  // throughout.
  const struct {
    int syoko;
    int cabinet;
  } cases[] = {{0, 0}, {2, 0}, {1, 1}, {-1, 0}, {1, -1}};
  for (const auto& c : cases) {
    root.AddBinder(c.syoko, c.cabinet, CBinderManager(u"n", u"t", u"f", 0, 0, 0));
    EXPECT_EQ(BinderCount(), 0u) << c.syoko << "," << c.cabinet;
  }
}

// With no link folder there is no last one to add to, so both calls must check for that before
// they look at the indexes.
TEST(CatalogBuildEmptyTest, AddingWithoutLinkFoldersDoesNothing) {
  CJxLibDataManager root;
  root.AddCabinet(CCabinetManager(), 0);
  root.AddBinder(0, 0, CBinderManager());
  EXPECT_EQ(root, CJxLibDataManager());
}

// --- lookups ---

TEST(CatalogLookupTest, FindsTheFirstBinderWithTheIdInTreeOrder) {
  CJxLibDataManager root;
  // Both link folders get a binder with id 7, and the texts carry the folder's tag to tell which
  // was found. Each link folder is appended before its cabinet and binders, since the add methods
  // go to the last one.
  for (const char16_t* tag : {u"1", u"2"}) {
    CLinkFolderManager linkFolder(tag);
    linkFolder.syokos.emplace_back(u"s");
    root.linkFolderRecords.push_back(linkFolder);
    CCabinetManager cabinet;
    root.AddCabinet(cabinet, 0);
    // Stands ahead of the match, so a lookup that returned the first binder regardless of id would
    // fail.
    root.AddBinder(0, 0, CBinderManager(u"other", u"", u"", 0, 0, 5));
    root.AddBinder(0, 0,
                   CBinderManager(std::u16string(u"name") + tag, std::u16string(u"title") + tag,
                                  std::u16string(u"folder") + tag, 0, 0, 7));
  }

  EXPECT_EQ(root.GetBinderName(7), u"name1");
  EXPECT_EQ(root.GetBinderTitle(7), u"title1");
  EXPECT_EQ(root.GetBinderFolder(7), u"folder1");
}

TEST(CatalogLookupTest, UnknownIdGivesEmptyText) {
  const CJxLibDataManager root = OneOfEach();  // has a binder with id 0
  // Id 0 is a valid id and must not be taken for "none"; the same id in an empty catalog gives
  // empty text below.
  EXPECT_EQ(root.GetBinderFolder(0), u"D\\");
  EXPECT_EQ(root.GetBinderName(1), u"");
  EXPECT_EQ(root.GetBinderTitle(-1), u"");
  EXPECT_EQ(root.GetBinderFolder(1), u"");
  EXPECT_EQ(CJxLibDataManager().GetBinderName(0), u"");
}

}  // namespace
}  // namespace velmor::catalog
