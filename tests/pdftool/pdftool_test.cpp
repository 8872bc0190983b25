// Our PDF tool library, called as the program calls it: loaded at run time,
// through its three exported entry points, with narrow paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdftool/libraries_beside_tests.h"
#include "pdftool/pdftool_entry_points.h"
#include "pdftool/test_pdfs.h"
#include "platform/codepage.h"
#include "platform/dynamic_library.h"
#include "platform/read_only_file.h"
#include "platform/text.h"
#include "sample_library/sample_library.h"
#include "support/temp_folder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using test::PageTexts;
using test::WritePdf;

// The path as the program hands it over: in the ANSI code page.
std::string Narrow(const fs::path& path) { return platform::WideToAnsi(path.u16string()).bytes; }

// The list file as the program writes it: code page 932.
void WriteList(const fs::path& path, const std::u16string& text) {
  std::ofstream(path, std::ios::binary) << platform::WideToCp932(text).bytes;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<QPDFObjectHandle> PageObjects(QPDF& pdf) {
  std::vector<QPDFObjectHandle> pages;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) pages.push_back(page.getObjectHandle());
  return pages;
}

class PdfToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = platform::DynamicLibrary::Load(test::LibraryBesideTests(u"pdftool")).release();
    ASSERT_NE(library_, nullptr) << "the PDF tool library is not beside the test program";
    loadPdf_ = reinterpret_cast<pdftool::LoadPdfEntry>(library_->Find("LoadPDF"));
    freePdf_ = reinterpret_cast<pdftool::FreePdfEntry>(library_->Find("FreePDF"));
    combinePdfEx_ = reinterpret_cast<pdftool::CombinePdfExEntry>(library_->Find("CombinePDFEx"));
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(loadPdf_, nullptr);
    ASSERT_NE(freePdf_, nullptr);
    ASSERT_NE(combinePdfEx_, nullptr);
  }

  std::int32_t LoadPDF(const fs::path& path) { return loadPdf_(Narrow(path).c_str()); }
  std::int32_t FreePDF(std::int32_t handle) { return freePdf_(handle); }
  std::int32_t Combine(const fs::path& list, const fs::path& output, std::int32_t a = 0, std::int32_t b = 0) {
    return combinePdfEx_(Narrow(list).c_str(), Narrow(output).c_str(), a, b);
  }

  fs::path Pdf(const std::u16string& name, const std::vector<std::string>& texts) {
    const fs::path path = dir_.Path() / fs::path(name);
    WritePdf(path, texts);
    return path;
  }
  fs::path File(const std::u16string& name, const std::string& bytes) { return fs::path(dir_.WriteFile(name, bytes)); }
  // The list line for a file: its full path.
  static std::u16string Line(const fs::path& path) { return path.u16string(); }

  test::TempFolder dir_;

  static inline platform::DynamicLibrary* library_ = nullptr;
  static inline pdftool::LoadPdfEntry loadPdf_ = nullptr;
  static inline pdftool::FreePdfEntry freePdf_ = nullptr;
  static inline pdftool::CombinePdfExEntry combinePdfEx_ = nullptr;
};

TEST_F(PdfToolTest, LoadPdfGivesDistinctPositiveHandlesThatFreePdfReleasesOnce) {
  const fs::path pdf = Pdf(u"a.pdf", {"A"});
  const std::int32_t first = LoadPDF(pdf);
  const std::int32_t second = LoadPDF(pdf);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(FreePDF(first), 1);
  EXPECT_EQ(FreePDF(first), 0) << "a released handle is unknown";
  EXPECT_EQ(FreePDF(second), 1);
}

TEST_F(PdfToolTest, FreePdfIgnoresRefusalsAndUnknownHandles) {
  for (const std::int32_t value :
       {pdftool::kCannotRead, pdftool::kNotUsable, 0, 987654, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(FreePDF(value), 0) << value;
  }
}

TEST_F(PdfToolTest, LoadPdfTellsUnreadableFromUnusableFiles) {
  // A PDF whose cross-reference table and trailer are cut off: qpdf rebuilds
  // them from the objects, so the file is usable.
  const std::string whole = ReadBytes(Pdf(u"whole.pdf", {"W"}));
  const std::string truncated = whole.substr(0, whole.rfind("xref"));
  fs::create_directory(dir_.Path() / "folder.pdf");
  test::WriteEncryptedPdf(dir_.Path() / "locked.pdf", {"L"}, {"secret", "owner"});
  test::WriteEncryptedPdf(dir_.Path() / "owner-only.pdf", {"O"}, {"", "owner"});

  struct Case {
    fs::path path;
    bool usable;
    std::int32_t refusal;
  };
  const Case cases[] = {
      {dir_.Path() / "missing.pdf", false, pdftool::kCannotRead},
      {dir_.Path() / "folder.pdf", false, pdftool::kCannotRead},
      {File(u"empty.pdf", ""), false, pdftool::kNotUsable},
      {File(u"text.pdf", "this is no PDF at all\n"), false, pdftool::kNotUsable},
      {File(u"header-only.pdf", "%PDF-1.4\n%%EOF\n"), false, pdftool::kNotUsable},
      {Pdf(u"no-pages.pdf", {}), false, pdftool::kNotUsable},
      {dir_.Path() / "locked.pdf", false, pdftool::kNotUsable},
      {dir_.Path() / "owner-only.pdf", true, 0},
      {File(u"truncated.pdf", truncated), true, 0},
  };
  for (const Case& c : cases) {
    const std::int32_t handle = LoadPDF(c.path);
    if (c.usable) {
      EXPECT_GT(handle, 0) << c.path;
      EXPECT_EQ(FreePDF(handle), 1) << c.path;
    } else {
      EXPECT_EQ(handle, c.refusal) << c.path;
    }
  }
}

TEST_F(PdfToolTest, LoadPdfRefusesANullPath) { EXPECT_EQ(loadPdf_(nullptr), pdftool::kCannotRead); }

TEST_F(PdfToolTest, CombineMergesEveryPageOfEveryListedFileInOrder) {
  const fs::path a = Pdf(u"a.pdf", {"A1", "A2"});
  const fs::path b = Pdf(u"b.pdf", {"B1"});
  // Japanese folder and file names reach the library in code page 932, in
  // the list and as the narrow output path.
  fs::create_directory(dir_.Path() / fs::path(u"日本語の綴り"));
  const fs::path c = Pdf(u"日本語の綴り/表紙.pdf", {"C1"});
  const fs::path list = dir_.Path() / "list.txt";
  // Blank lines are skipped, the same file may come twice, and the last line
  // needs no line end.
  WriteList(list, Line(a) + u"\r\n\r\n" + Line(b) + u"\r\n" + Line(a) + u"\r\n\r\n" + Line(c));
  const fs::path output = dir_.Path() / fs::path(u"日本語の綴り/結合.pdf");

  ASSERT_EQ(Combine(list, output), 1);
  EXPECT_EQ(PageTexts(output), (std::vector<std::string>{"A1", "A2", "B1", "A1", "A2", "C1"}));
  EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
}

// More files than a process may comfortably hold open at once (the Windows C
// runtime allows 512): each is open only while it is read.
TEST_F(PdfToolTest, CombineMergesMoreFilesThanItKeepsOpen) {
  std::u16string listText;
  std::vector<std::string> expected;
  for (int i = 0; i < 600; ++i) {
    const std::string text = "P" + std::to_string(i);
    listText += Line(Pdf(u"p" + platform::ToU16(i) + u".pdf", {text})) + u"\r\n";
    expected.push_back(text);
  }
  const fs::path list = dir_.Path() / "list.txt";
  WriteList(list, listText);
  const fs::path output = dir_.Path() / "out.pdf";

  ASSERT_EQ(Combine(list, output), 1);
  EXPECT_EQ(PageTexts(output), expected);
}

// Links and other annotations stay on their page, and a link to another page
// of the same file still leads there, also to a page that comes later and in
// a file listed twice.
TEST_F(PdfToolTest, CombineKeepsAnnotationsAndLinksWithTheirPages) {
  const fs::path plain = Pdf(u"plain.pdf", {"P"});
  const fs::path linked = dir_.Path() / "linked.pdf";
  test::WriteLinkedPdf(linked, {"L1", "L2", "L3"});
  const fs::path list = dir_.Path() / "list.txt";
  WriteList(list, Line(plain) + u"\r\n" + Line(linked) + u"\r\n" + Line(linked) + u"\r\n");
  const fs::path output = dir_.Path() / "out.pdf";

  ASSERT_EQ(Combine(list, output), 1);
  ASSERT_EQ(PageTexts(output), (std::vector<std::string>{"P", "L1", "L2", "L3", "L1", "L2", "L3"}));
  QPDF pdf;
  pdf.processFile(test::QpdfFileName(output).c_str());
  std::vector<QPDFObjectHandle> pages = PageObjects(pdf);
  EXPECT_FALSE(pages[0].hasKey("/Annots"));
  for (const std::size_t first : {std::size_t{1}, std::size_t{4}}) {
    for (std::size_t i = 0; i < 3; ++i) {
      QPDFObjectHandle page = pages[first + i];
      const std::string where = "page " + std::to_string(first + i);
      QPDFObjectHandle annotations = page.getKey("/Annots");
      ASSERT_EQ(annotations.getArrayNItems(), 3) << where;
      EXPECT_EQ(annotations.getArrayItem(0).getKey("/A").getKey("/URI").getStringValue(),
                "https://example.com/L" + std::to_string(i + 1))
          << where;
      EXPECT_EQ(annotations.getArrayItem(1).getKey("/Dest").getArrayItem(0).getObjGen(),
                pages[first + (i + 1) % 3].getObjGen())
          << where << ": the link to the next page";
      EXPECT_EQ(annotations.getArrayItem(2).getKey("/A").getKey("/D").getArrayItem(0).getObjGen(),
                pages[first + (i + 2) % 3].getObjGen())
          << where << ": the link to the previous page";
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(annotations.getArrayItem(k).getKey("/P").getObjGen(), page.getObjGen()) << where;
      }
    }
  }
  std::string report;
  EXPECT_TRUE(test::PassesQpdfCheck(output, &report)) << report;
}

// Inputs as different producers write them; the output is one clean file
// that qpdf's own check passes, whatever came in.
TEST_F(PdfToolTest, CombineWritesOneCleanFileFromInputsOfEveryKind) {
  const fs::path modern = Pdf(u"modern.pdf", {"M"});
  std::string bytes = ReadBytes(modern);
  ASSERT_EQ(bytes.substr(0, 8), "%PDF-1.3");
  bytes.replace(5, 3, "2.0");
  WriteBytes(modern, bytes);  // the newest header: the output takes the highest
  // Content stored without compression, a classic cross-reference table.
  const fs::path raw = File(u"raw.pdf", tools::sample_library::MinimalPdf("R"));
  const fs::path inheriting = dir_.Path() / "inheriting.pdf";
  test::WriteInheritingPdf(inheriting, {"I1", "I2"});
  const fs::path locked = dir_.Path() / "owner-only.pdf";
  test::WriteEncryptedPdf(locked, {"E"}, {"", "owner"});
  const std::string whole = ReadBytes(Pdf(u"whole.pdf", {"T"}));
  const fs::path truncated = File(u"truncated.pdf", whole.substr(0, whole.rfind("xref")));
  const fs::path list = dir_.Path() / "list.txt";
  WriteList(list, Line(modern) + u"\r\n" + Line(raw) + u"\r\n" + Line(inheriting) + u"\r\n" + Line(locked) + u"\r\n" +
                      Line(truncated) + u"\r\n");
  const fs::path output = dir_.Path() / "out.pdf";

  ASSERT_EQ(Combine(list, output), 1);
  EXPECT_EQ(PageTexts(output), (std::vector<std::string>{"M", "R", "I1", "I2", "E", "T"}));
  EXPECT_EQ(ReadBytes(output).substr(0, 8), "%PDF-2.0");
  std::string report;
  EXPECT_TRUE(test::PassesQpdfCheck(output, &report)) << report;

  QPDF pdf;
  pdf.processFile(test::QpdfFileName(output).c_str());
  EXPECT_FALSE(pdf.isEncrypted());
  std::vector<QPDFObjectHandle> pages = PageObjects(pdf);
  // Stored data that came uncompressed is compressed on the way.
  EXPECT_TRUE(pages[1].getKey("/Contents").getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
  // What the pages took from their page tree, they now have themselves.
  for (const std::size_t i : {std::size_t{2}, std::size_t{3}}) {
    EXPECT_EQ(pages[i].getKey("/MediaBox").unparseResolved(), "[ 0 0 300 400 ]") << i;
    EXPECT_TRUE(pages[i].getKey("/Resources").getKey("/Font").getKey("/F1").isDictionary()) << i;
  }
}

// The combine's temporary output is created anew: a link planted where it
// goes is removed, never written through, and a file left there by an
// earlier run is replaced.
TEST_F(PdfToolTest, CombineNeverWritesThroughWhatLiesWhereItsTemporaryFileGoes) {
  const fs::path a = Pdf(u"a.pdf", {"A"});
  const fs::path list = dir_.Path() / "list.txt";
  WriteList(list, Line(a) + u"\r\n");
  const fs::path output = dir_.Path() / "out.pdf";
  const fs::path temporary = dir_.Path() / "out.pdf.tmp";
  File(u"out.pdf.tmp", "left from an earlier run");
  ASSERT_EQ(Combine(list, output), 1);
  EXPECT_EQ(PageTexts(output), std::vector<std::string>{"A"});
  EXPECT_FALSE(fs::exists(temporary));

  const fs::path victim = File(u"victim.txt", "not to be touched");
  std::error_code linkError;
  fs::create_symlink(victim, temporary, linkError);
  if (linkError) GTEST_SKIP() << "no symbolic links here: " << linkError.message();
  ASSERT_EQ(Combine(list, output), 1);
  EXPECT_EQ(ReadBytes(victim), "not to be touched");
  EXPECT_EQ(PageTexts(output), std::vector<std::string>{"A"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

// A header's version is taken only when it is one that exists: one past any
// integer, or beyond 2.0, leaves the output at what the other pages call for.
TEST_F(PdfToolTest, CombineIgnoresVersionsThatDoNotExist) {
  for (const std::string claimed : {"99999999999.9", "1.99999999999", "3.0", "2.1", "0.9", "1.x"}) {
    const fs::path plain = Pdf(u"plain.pdf", {"P"});
    std::string bytes = ReadBytes(Pdf(u"odd.pdf", {"O"}));
    ASSERT_EQ(bytes.substr(0, 8), "%PDF-1.3");
    bytes.replace(5, 3, claimed);
    const fs::path odd = File(u"odd.pdf", bytes);
    std::string modern = ReadBytes(plain);
    modern.replace(5, 3, "1.6");
    WriteBytes(plain, modern);
    const fs::path list = dir_.Path() / "list.txt";
    WriteList(list, Line(odd) + u"\r\n" + Line(plain) + u"\r\n");
    const fs::path output = dir_.Path() / "out.pdf";
    ASSERT_EQ(Combine(list, output), 1) << claimed;
    EXPECT_EQ(PageTexts(output), (std::vector<std::string>{"O", "P"})) << claimed;
    EXPECT_EQ(ReadBytes(output).substr(0, 9), "%PDF-1.6\n") << claimed;
  }
}

TEST_F(PdfToolTest, CombineLeavesOutUnusableFiles) {
  const fs::path a = Pdf(u"a.pdf", {"A"});
  const fs::path b = Pdf(u"b.pdf", {"B"});
  const fs::path damaged = File(u"damaged.pdf", "%PDF-1.4\ngarbage\n");
  test::WriteEncryptedPdf(dir_.Path() / "locked.pdf", {"L"}, {"secret", "owner"});
  const fs::path list = dir_.Path() / "list.txt";
  WriteList(list, Line(dir_.Path() / "missing.pdf") + u"\r\n" + Line(a) + u"\r\n" + Line(damaged) + u"\r\n" +
                      Line(dir_.Path() / "locked.pdf") + u"\r\n" + Line(b) + u"\r\n");
  const fs::path output = dir_.Path() / "out.pdf";

  ASSERT_EQ(Combine(list, output), 1);
  EXPECT_EQ(PageTexts(output), (std::vector<std::string>{"A", "B"}));
}

TEST_F(PdfToolTest, CombineFailsAndKeepsTheOldOutputWhenNothingCanBeMerged) {
  const fs::path a = Pdf(u"a.pdf", {"A"});
  const fs::path list = dir_.Path() / "list.txt";
  const fs::path output = File(u"out.pdf", "the previous output");
  struct Case {
    const char* what;
    std::u16string list;  // written to the list file, unless absent
    bool listExists;
    std::int32_t a, b;
  };
  const Case cases[] = {
      {"an empty list", u"", true, 0, 0},
      {"a list of blank lines", u"\r\n\r\n", true, 0, 0},
      {"a list of unusable files", Line(dir_.Path() / "missing.pdf") + u"\r\n", true, 0, 0},
      {"no list file", u"", false, 0, 0},
      {"a first trailing argument other than 0", Line(a), true, 1, 0},
      {"a second trailing argument other than 0", Line(a), true, 0, 1},
      {"negative trailing arguments", Line(a), true, -1, -1},
  };
  for (const Case& c : cases) {
    fs::remove(list);
    if (c.listExists) WriteList(list, c.list);
    EXPECT_EQ(Combine(list, output, c.a, c.b), 0) << c.what;
    EXPECT_EQ(ReadBytes(output), "the previous output") << c.what;
    EXPECT_FALSE(fs::exists(output.string() + ".tmp")) << c.what;
  }
}

TEST_F(PdfToolTest, CombineFailsWhenTheOutputCannotBeWritten) {
  const fs::path list = dir_.Path() / "list.txt";
  WriteList(list, Line(Pdf(u"a.pdf", {"A"})));
  EXPECT_EQ(Combine(list, dir_.Path() / "no-such-folder" / "out.pdf"), 0);
  // A folder in the output's place cannot be replaced by a file.
  fs::create_directory(dir_.Path() / "taken.pdf");
  EXPECT_EQ(Combine(list, dir_.Path() / "taken.pdf"), 0);
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "taken.pdf"));
  EXPECT_FALSE(fs::exists(dir_.Path() / "taken.pdf.tmp"));
}

TEST_F(PdfToolTest, CombineRefusesNullPaths) {
  const fs::path list = dir_.Path() / "list.txt";
  WriteList(list, Line(Pdf(u"a.pdf", {"A"})));
  EXPECT_EQ(combinePdfEx_(nullptr, Narrow(dir_.Path() / "out.pdf").c_str(), 0, 0), 0);
  EXPECT_EQ(combinePdfEx_(Narrow(list).c_str(), nullptr, 0, 0), 0);
}

// The session may still be sending the previous output when the next export
// of the same catalog replaces it: the next export gets its file, and the
// transfer that is under way goes on with the old file, whole.
TEST_F(PdfToolTest, CombineReplacesTheOutputWhileATransferReadsTheOldOne) {
  const fs::path list = dir_.Path() / "list.txt";
  const fs::path output = dir_.Path() / "temp.pdf";
  WriteList(list, Line(Pdf(u"old.pdf", {"old"})));
  ASSERT_EQ(Combine(list, output), 1);
  const std::string oldBytes = ReadBytes(output);
  WriteList(list, Line(Pdf(u"new.pdf", {"new"})));

  // Opened as the session opens a file it sends.
  std::unique_ptr<platform::ReadOnlyFile> reader = platform::ReadOnlyFile::Open(output.u16string());
  ASSERT_NE(reader, nullptr);
  std::string stillRead(100, '\0');  // a first chunk before the replacement
  std::optional<std::size_t> n = reader->Read(stillRead.data(), stillRead.size());
  ASSERT_EQ(n, 100u);

  ASSERT_EQ(Combine(list, output), 1);
  EXPECT_EQ(PageTexts(output), std::vector<std::string>{"new"});

  char chunk[4096];
  while ((n = reader->Read(chunk, sizeof chunk)) && *n > 0) stillRead.append(chunk, *n);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(stillRead, oldBytes);
  reader.reset();

  // Nothing is left behind once the transfer has closed the old file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.Path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"list.txt", "new.pdf", "old.pdf", "temp.pdf"}));
}

}  // namespace
}  // namespace velmor
