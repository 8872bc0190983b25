#include "export/export_binder.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/connection_history.h"
#include "export/binder_library.h"
#include "export/pdf_tool_library.h"
#include "export/resolve_binder_pages.h"
#include "pdftool/libraries_beside_tests.h"
#include "pdftool/test_pdfs.h"
#include "platform/codepage.h"
#include "platform/dynamic_library.h"
#include "platform/text.h"

namespace velmor::exporting {
namespace {

using test::Binder;
using test::BinderLibrary;
using test::S;
namespace fs = std::filesystem;

std::string ReadBytes(const std::u16string& path) {
  std::ifstream in{fs::path(path), std::ios::binary};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Cp932(const std::u16string& text) { return platform::WideToCp932(text).bytes; }
std::string Ansi(const std::u16string& text) { return platform::WideToAnsi(text).bytes; }

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}
void ClearVariable(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

class ExportBinderTest : public ::testing::Test {
 protected:
  ExportBinderTest() : history_([] { return std::nullopt; }), folder_(library_.BinderFolder(u"Diary")) {
    library_.WriteCatalog(u"cat", {Binder(4, u"Diary", folder_, u"My diary")});
    // The program and its library travel together into any folder.
    fs::copy_file(fs::path(test::LibraryBesideTests(u"pdftool")), fs::path(app::PlacesIn(Program()).pdfToolLibrary));
    SetVariable("VELMOR_RECORDING_PDFTOOL_LOG", Ansi(LogPath()));
  }
  ~ExportBinderTest() override {
    ClearVariable("VELMOR_RECORDING_PDFTOOL_LOG");
    ClearVariable("VELMOR_RECORDING_PDFTOOL_COMBINE");
  }

  std::u16string Program() const { return library_.ProgramFolder(); }
  std::u16string WorkFolder(const std::u16string& catalog = u"cat") const { return Program() + u"PDF" + S + catalog; }
  std::u16string LogPath() const { return (library_.Root() / "calls.log").u16string(); }
  std::string Log() const { return ReadBytes(LogPath()); }

  // The library where the program looks for it.
  app::Places RealLibrary() const { return app::PlacesIn(Program()); }
  // The places of the program with the library at that path.
  app::Places WithLibrary(const std::u16string& path) const { return WithLibrary(Program(), path); }
  static app::Places WithLibrary(const std::u16string& program, const std::u16string& path) {
    app::Places places = app::PlacesIn(program);
    places.pdfToolLibrary = path;
    return places;
  }
  app::Places Library(const std::u16string& baseName) const { return WithLibrary(test::LibraryBesideTests(baseName)); }

  std::u16string Export(const app::Places& places, std::int32_t id = 4, const std::u16string& catalog = u"cat") {
    // The row that the export hands back goes where the server puts it.
    const ExportResult result = ExportBinder(places, ExportRequest{catalog}, id);
    if (result.binderEntry) history_.AddBinderEntry(u"10.0.0.7", *result.binderEntry);
    return result.path;
  }

  void Settings(const std::u16string& folder, const std::u16string& name, const std::vector<std::u16string>& pages) {
    std::vector<std::u16string> lines = {u"[BinderInfo]", u"PageTotal=1", u"[PageInfo]"};
    lines.insert(lines.end(), pages.begin(), pages.end());
    BinderLibrary::WriteSettings(folder, name, lines);
  }
  void Pdf(const std::u16string& path, const std::vector<std::string>& texts) { test::WritePdf(fs::path(path), texts); }
  std::u16string Standard(const std::u16string& folder, const std::u16string& name) const {
    return folder + S + u"Standard" + S + name;
  }

  std::vector<app::HistoryRow> BinderRow(const std::u16string& title) const {
    return {app::HistoryRow{u"10.0.0.7", u"バインダ送信：" + title, u""}};
  }

  BinderLibrary library_;
  app::ConnectionHistory history_;
  const std::u16string folder_;
};

TEST_F(ExportBinderTest, CombinesTheAcceptedPagesInPageOrder) {
  Settings(folder_, u"Diary",
           {u"Page1Flag=0", u"Page1FilePageID=1", u"Page2Flag=0", u"Page2HagakiFile1=front.pdf",
            u"Page2HagakiFile2=back.pdf", u"Page3Flag=0", u"Page3FilePageID=3", u"Page4Flag=0", u"Page4FilePageID=4",
            u"Page5Flag=0", u"Page5FilePageID=5"});
  Pdf(folder_ + u"Diary.pdf", {"one"});
  Pdf(Standard(folder_, u"front.pdf"), {"front"});
  BinderLibrary::WriteBytes(Standard(folder_, u"back.pdf"), "%PDF-1.4\ndamaged\n");
  BinderLibrary::WriteBytes(folder_ + u"Diary3.pdf", "%PDF-1.4\ndamaged\n");
  Pdf(folder_ + u"Diary5.pdf", {"five-a", "five-b"});

  const std::u16string output = Export(RealLibrary());

  EXPECT_EQ(output, WorkFolder() + S + u"temp.pdf");
  // The damaged numbered page is refused by LoadPDF and not listed; the
  // damaged postcard file is listed, and the combine leaves it out.
  EXPECT_EQ(test::PageTexts(fs::path(output)), (std::vector<std::string>{"one", "front", "five-a", "five-b"}));
  EXPECT_EQ(ReadBytes(WorkFolder() + S + u"pdflist.txt"),
            Cp932(folder_ + u"Diary.pdf\r\n" + Standard(folder_, u"front.pdf") + u"\r\n" +
                  Standard(folder_, u"back.pdf") + u"\r\n" + folder_ + u"Diary5.pdf\r\n"));
  EXPECT_EQ(std::vector<app::HistoryRow>(history_.Rows().begin(), history_.Rows().end()), BinderRow(u"My diary"));
}

TEST_F(ExportBinderTest, JapaneseNamesTravelInCodePage932) {
  const std::u16string folder = library_.BinderFolder(u"日記");
  library_.WriteCatalog(u"目録", {Binder(0, u"日記", folder, u"夏休み")});
  Settings(folder, u"日記", {u"Page1Flag=0", u"Page1FilePageID=1", u"Page2Flag=0", u"Page2HagakiFile1=表.pdf"});
  Pdf(folder + u"日記.pdf", {"nikki"});
  Pdf(Standard(folder, u"表.pdf"), {"omote"});

  const std::u16string output = Export(RealLibrary(), 0, u"目録");

  EXPECT_EQ(output, WorkFolder(u"目録") + S + u"temp.pdf");
  EXPECT_EQ(test::PageTexts(fs::path(output)), (std::vector<std::string>{"nikki", "omote"}));
  const std::string list = ReadBytes(WorkFolder(u"目録") + S + u"pdflist.txt");
  EXPECT_EQ(list, Cp932(folder + u"日記.pdf\r\n" + Standard(folder, u"表.pdf") + u"\r\n"));
  EXPECT_NE(list.find("\x93\xFA\x8B\x4C.pdf\r\n"), std::string::npos) << "日記 in Shift_JIS";
  EXPECT_EQ(std::vector<app::HistoryRow>(history_.Rows().begin(), history_.Rows().end()), BinderRow(u"夏休み"));
}

// The library takes narrow paths of at most 259 bytes in the ANSI code page,
// and the list is in code page 932: a page that does not fit is dropped.
TEST_F(ExportBinderTest, DropsPagesThatCannotBeNamedToTheLibrary) {
  // Deep Japanese folders make a path long in bytes while it stays short in
  // characters (so that the file exists for the program).
  const std::u16string deep(50, u'長');
  const std::u16string folder = library_.BinderFolder(deep + S + u"Diary");
  const std::u16string longName = std::u16string(60, u'葉') + u".pdf";
  ASSERT_LT(Standard(folder, longName).size(), 260u);
  ASSERT_GT(Ansi(Standard(folder, longName)).size(), 259u);
  library_.WriteCatalog(u"cat", {Binder(4, u"Diary", folder, u"My diary")});
  Settings(folder, u"Diary",
           {u"Page1Flag=0", u"Page1FilePageID=1", u"Page2Flag=0", u"Page2HagakiFile1=café.pdf",
            u"Page2HagakiFile2=" + longName});
  Pdf(folder + u"Diary.pdf", {"one"});
  Pdf(Standard(folder, u"café.pdf"), {"cafe"});
  Pdf(Standard(folder, longName), {"long"});

  const std::u16string output = Export(RealLibrary());

  ASSERT_FALSE(output.empty());
  EXPECT_EQ(test::PageTexts(fs::path(output)), std::vector<std::string>{"one"});
  EXPECT_EQ(ReadBytes(WorkFolder() + S + u"pdflist.txt"), Cp932(folder + u"Diary.pdf\r\n"));
}

// Pages resolved elsewhere combine in a working folder of the caller's own,
// with the same testing and listing as an export, and the catalog's working
// folder is left alone.
TEST_F(ExportBinderTest, CombinesResolvedPagesInAGivenWorkingFolder) {
  Settings(folder_, u"Diary", {u"Page1Flag=0", u"Page1FilePageID=1", u"Page2Flag=0", u"Page2FilePageID=2"});
  Pdf(folder_ + u"Diary.pdf", {"one"});
  BinderLibrary::WriteBytes(folder_ + u"Diary2.pdf", "%PDF-1.4\ndamaged\n");
  const std::u16string work = (library_.Root() / "own" / "work").u16string();
  BinderPages pages;
  pages.title = u"Given";
  pages.pages = {{folder_ + u"Diary.pdf", PageKind::NumberedPage}, {folder_ + u"Diary2.pdf", PageKind::NumberedPage}};
  KeptPdfToolLibrary library(RealLibrary().pdfToolLibrary);

  const ExportResult result = CombineBinderPages(RealLibrary(), library, pages, work);

  EXPECT_EQ(result.path, work + S + u"temp.pdf");
  EXPECT_EQ(result.workFolder, work);
  EXPECT_EQ(result.binderEntry, std::optional<std::u16string>(u"Given"));
  EXPECT_EQ(test::PageTexts(fs::path(result.path)), (std::vector<std::string>{"one"}));
  EXPECT_EQ(ReadBytes(work + S + u"pdflist.txt"), Cp932(folder_ + u"Diary.pdf\r\n"));
  EXPECT_FALSE(fs::exists(fs::path(WorkFolder())));
}

TEST_F(ExportBinderTest, AnEmptyBinderStillHasTheLibraryCombine) {
  Settings(folder_, u"Diary", {u"Page1Flag=0", u"Page1FilePageID=1"});  // Diary.pdf does not exist

  // Our library makes no document without pages: the export fails.
  EXPECT_EQ(Export(RealLibrary()), u"");

  EXPECT_TRUE(fs::exists(fs::path(WorkFolder() + S + u"pdflist.txt")));
  EXPECT_EQ(ReadBytes(WorkFolder() + S + u"pdflist.txt"), "");
  EXPECT_FALSE(fs::exists(fs::path(WorkFolder() + S + u"temp.pdf")));
  EXPECT_EQ(std::vector<app::HistoryRow>(history_.Rows().begin(), history_.Rows().end()), BinderRow(u"My diary"));
}

TEST_F(ExportBinderTest, AFailedCombineStillAddsTheHistoryRow) {
  Settings(folder_, u"Diary", {u"Page1Flag=0", u"Page1FilePageID=1"});
  Pdf(folder_ + u"Diary.pdf", {"one"});
  // A folder where the output should go: it cannot be replaced.
  fs::create_directories(fs::path(WorkFolder() + S + u"temp.pdf"));

  EXPECT_EQ(Export(RealLibrary()), u"");

  EXPECT_EQ(ReadBytes(WorkFolder() + S + u"pdflist.txt"), Cp932(folder_ + u"Diary.pdf\r\n"));
  EXPECT_EQ(std::vector<app::HistoryRow>(history_.Rows().begin(), history_.Rows().end()), BinderRow(u"My diary"));
}

TEST_F(ExportBinderTest, NothingIsWrittenWithoutABinderOrAWholeLibrary) {
  Settings(folder_, u"Diary", {u"Page1Flag=0", u"Page1FilePageID=1"});
  Pdf(folder_ + u"Diary.pdf", {"one"});
  const std::u16string notALibrary = library_.Root().u16string() + S + u"not-a-library";
  BinderLibrary::WriteBytes(notALibrary, "not a library");
  struct Case {
    const char* what;
    app::Places places;
    std::int32_t id;
    std::string log;  // what the recording library saw
  };
  const std::vector<Case> cases = {
      {"no binder of that id", Library(u"velmor_recording_pdftool"), 5, ""},
      {"no library", WithLibrary(Program() + u"nothing-here"), 4, ""},
      {"a file that is no library", WithLibrary(notALibrary), 4, ""},
      {"a library without CombinePDFEx", Library(u"velmor_incomplete_pdftool"), 4, "attach\ndetach\n"},
  };
  for (const Case& c : cases) {
    fs::remove(fs::path(LogPath()));
    EXPECT_EQ(Export(c.places, c.id), u"") << c.what;
    EXPECT_FALSE(fs::exists(fs::path(Program() + u"PDF"))) << c.what;
    EXPECT_TRUE(history_.Rows().empty()) << c.what;
    EXPECT_EQ(Log(), c.log) << c.what;
  }
}

// A page file or binder settings file that is there but cannot be opened or
// read fails the export before anything is written (here a folder in its
// place, on POSIX also a FIFO; the platform's tests make opens fail for want
// of descriptors); a page that is not there is left out as always.
TEST_F(ExportBinderTest, AFileThatIsThereButCannotBeReadFailsTheExport) {
  const std::vector<std::u16string> pages = {u"Page1Flag=0",       u"Page1FilePageID=1", u"Page2Flag=0",
                                             u"Page2FilePageID=2", u"Page3Flag=0",       u"Page3HagakiFile1=front.pdf"};
  struct Case {
    const char* what;
    std::u16string unreadable;  // made a folder (or a FIFO)
    bool fifo;
  };
  std::vector<Case> cases = {
      {"a numbered page", folder_ + u"Diary2.pdf", false},
      {"a postcard page", Standard(folder_, u"front.pdf"), false},
      {"the binder's settings file", folder_ + u"Diary.ini", false},
  };
#ifndef _WIN32
  cases.push_back({"a numbered page that is a FIFO", folder_ + u"Diary2.pdf", true});
#endif
  for (const Case& c : cases) {
    Settings(folder_, u"Diary", pages);
    BinderLibrary::WriteBytes(folder_ + u"Diary.pdf", "7");
    BinderLibrary::WriteBytes(folder_ + u"Diary2.pdf", "8");
    BinderLibrary::WriteBytes(Standard(folder_, u"front.pdf"), "9");
    fs::remove(fs::path(c.unreadable));
#ifndef _WIN32
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(fs::path(c.unreadable).c_str(), 0600), 0);
    }
#endif
    if (!c.fifo) fs::create_directory(fs::path(c.unreadable));
    fs::remove(fs::path(LogPath()));

    const ExportResult result = ExportBinder(Library(u"velmor_recording_pdftool"), ExportRequest{u"cat"}, 4);

    EXPECT_EQ(result.path, u"") << c.what;
    EXPECT_EQ(result.binderEntry, std::nullopt) << c.what;
    EXPECT_EQ(result.workFolder, u"") << c.what;
    EXPECT_EQ(Log().find("CombinePDFEx"), std::string::npos) << c.what;
    EXPECT_EQ(Log().find("LoadPDF " + Ansi(c.unreadable)), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(Program() + u"PDF"))) << c.what;
    fs::remove(fs::path(c.unreadable));
  }

  // The same binder with a page missing is exported without it; the result
  // names the working folder, whether the combine succeeds or not.
  Settings(folder_, u"Diary", pages);
  BinderLibrary::WriteBytes(folder_ + u"Diary2.pdf", "8");
  BinderLibrary::WriteBytes(Standard(folder_, u"front.pdf"), "9");
  fs::remove(fs::path(folder_ + u"Diary.pdf"));
  const ExportResult result = ExportBinder(Library(u"velmor_recording_pdftool"), ExportRequest{u"cat"}, 4);
  EXPECT_EQ(result.path, WorkFolder() + S + u"temp.pdf");
  EXPECT_EQ(result.workFolder, WorkFolder());
  EXPECT_EQ(result.binderEntry, u"My diary");
  EXPECT_EQ(ReadBytes(WorkFolder() + S + u"pdflist.txt"),
            Cp932(folder_ + u"Diary2.pdf\r\n" + Standard(folder_, u"front.pdf") + u"\r\n"));
  SetVariable("VELMOR_RECORDING_PDFTOOL_COMBINE", "0");
  const ExportResult failed = ExportBinder(Library(u"velmor_recording_pdftool"), ExportRequest{u"cat"}, 4);
  EXPECT_EQ(failed.path, u"");
  EXPECT_EQ(failed.workFolder, WorkFolder());
  EXPECT_EQ(failed.binderEntry, u"My diary");
}

// A library missing from the program's folder is not looked for elsewhere,
// where anyone may have put a file of that name.
TEST_F(ExportBinderTest, LibraryIsTakenFromTheProgramsFolderOnly) {
  Settings(folder_, u"Diary", {u"Page1Flag=0", u"Page1FilePageID=1"});
  Pdf(folder_ + u"Diary.pdf", {"one"});
  const fs::path location(app::PlacesIn(Program()).pdfToolLibrary);
  ASSERT_TRUE(fs::is_regular_file(location));
  ASSERT_TRUE(location.is_absolute());
  fs::remove(location);
  // Copies of the recording library, which would say "attach" if loaded, in
  // the working folder and in a folder on PATH, under the library's name and
  // under names of their own.
  const fs::path working = library_.Root() / "working";
  const fs::path onPath = library_.Root() / "on-path";
  const fs::path recording(test::LibraryBesideTests(u"velmor_recording_pdftool"));
  fs::create_directories(working);
  fs::create_directories(onPath);
  fs::copy_file(recording, working / location.filename());
  fs::copy_file(recording, onPath / location.filename());
  fs::copy_file(recording, working / ("velmor_only_in_working" + recording.extension().string()));
  fs::copy_file(recording, onPath / ("velmor_only_on_path" + recording.extension().string()));
  const fs::path previousFolder = fs::current_path();
  const char* previousPath = std::getenv("PATH");
  const std::string previousPathValue = previousPath != nullptr ? previousPath : "";
#ifdef _WIN32
  SetVariable("PATH", onPath.string() + ";" + previousPathValue);
  // What the desktop program does at start-up.
  platform::RestrictLibrarySearch();
#else
  SetVariable("PATH", onPath.string() + ":" + previousPathValue);
#endif
  fs::current_path(working);

  EXPECT_EQ(Export(RealLibrary()), u"");
  for (const std::u16string& name : {location.filename().u16string(), std::u16string(u"velmor_only_in_working"),
                                     std::u16string(u"velmor_only_on_path")}) {
    EXPECT_EQ(platform::DynamicLibrary::Load(name), nullptr) << platform::ToUtf8(name);
    EXPECT_EQ(platform::DynamicLibrary::Load(u"." + std::u16string(1, S) + name), nullptr) << platform::ToUtf8(name);
  }
#ifdef _WIN32
  // The system's own search by name (as for the libraries that a library
  // needs) no longer looks in the working folder or on PATH either.
  for (const wchar_t* name : {L"velmor_only_in_working.dll", L"velmor_only_on_path.dll"}) {
    const HMODULE module = LoadLibraryW(name);
    EXPECT_EQ(module, nullptr);
    if (module != nullptr) FreeLibrary(module);
  }
#endif

  fs::current_path(previousFolder);
  SetVariable("PATH", previousPathValue);
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(history_.Rows().empty());
}

// What the program asks of whatever library sits beside it.
TEST_F(ExportBinderTest, TestsEachPageAndCombinesWithTheLibraryLoadedForTheExportOnly) {
  Settings(folder_, u"Diary",
           {u"Page1Flag=0", u"Page1FilePageID=1", u"Page2Flag=0", u"Page2FilePageID=2", u"Page3Flag=0",
            u"Page3FilePageID=3", u"Page4Flag=0", u"Page4HagakiFile1=front.pdf", u"Page4HagakiFile2=back.pdf"});
  // The recording library's LoadPDF returns the number in the file.
  BinderLibrary::WriteBytes(folder_ + u"Diary.pdf", "7");
  BinderLibrary::WriteBytes(folder_ + u"Diary2.pdf", "-2");
  BinderLibrary::WriteBytes(folder_ + u"Diary3.pdf", "-1");
  BinderLibrary::WriteBytes(Standard(folder_, u"front.pdf"), "-1");
  BinderLibrary::WriteBytes(Standard(folder_, u"back.pdf"), "9");
  const std::u16string list = WorkFolder() + S + u"pdflist.txt";
  const std::u16string output = WorkFolder() + S + u"temp.pdf";

  EXPECT_EQ(Export(Library(u"velmor_recording_pdftool")), output);

  // A refused numbered page is neither freed nor listed; a postcard file is
  // freed with whatever LoadPDF gave and listed all the same.
  EXPECT_EQ(Log(),
            "attach\n"
            "LoadPDF " +
                Ansi(folder_ + u"Diary.pdf") +
                "\n"
                "FreePDF 7\n"
                "LoadPDF " +
                Ansi(folder_ + u"Diary2.pdf") +
                "\n"
                "LoadPDF " +
                Ansi(folder_ + u"Diary3.pdf") +
                "\n"
                "LoadPDF " +
                Ansi(Standard(folder_, u"front.pdf")) +
                "\n"
                "FreePDF -1\n"
                "LoadPDF " +
                Ansi(Standard(folder_, u"back.pdf")) +
                "\n"
                "FreePDF 9\n"
                "CombinePDFEx " +
                Ansi(list) + " " + Ansi(output) +
                " 0 0\n"
                "detach\n");
  EXPECT_EQ(ReadBytes(list), Cp932(folder_ + u"Diary.pdf\r\n" + Standard(folder_, u"front.pdf") + u"\r\n" +
                                   Standard(folder_, u"back.pdf") + u"\r\n"));
  EXPECT_EQ(std::vector<app::HistoryRow>(history_.Rows().begin(), history_.Rows().end()), BinderRow(u"My diary"));

  // Any result other than 1 is a failure, which the history records all the same.
  SetVariable("VELMOR_RECORDING_PDFTOOL_COMBINE", "2");
  fs::remove(fs::path(LogPath()));
  EXPECT_EQ(Export(Library(u"velmor_recording_pdftool")), u"");
  EXPECT_TRUE(Log().ends_with("CombinePDFEx " + Ansi(list) + " " + Ansi(output) + " 0 0\ndetach\n"));
  ASSERT_EQ(history_.Rows().size(), 2u);
  EXPECT_EQ(history_.Rows().front(), BinderRow(u"My diary").front());
}

// The program keeps one library for all its exports: loaded by the first,
// never unloaded in between. A library that could not be loaded is looked for
// again by the next export.
TEST_F(ExportBinderTest, AKeptLibraryIsLoadedOnceForAllExportsAndUnloadedWithItsKeeper) {
  Settings(folder_, u"Diary", {u"Page1Flag=0", u"Page1FilePageID=1"});
  BinderLibrary::WriteBytes(folder_ + u"Diary.pdf", "7");
  const fs::path recording(test::LibraryBesideTests(u"velmor_recording_pdftool"));
  const fs::path placed = fs::path(Program()) / ("kept" + recording.extension().string());
  const app::Places places = WithLibrary(placed.u16string());
  const std::string oneExport = "LoadPDF " + Ansi(folder_ + u"Diary.pdf") + "\nFreePDF 7\nCombinePDFEx " +
                                Ansi(WorkFolder() + S + u"pdflist.txt") + " " + Ansi(WorkFolder() + S + u"temp.pdf") +
                                " 0 0\n";
  {
    KeptPdfToolLibrary kept(places.pdfToolLibrary);
    EXPECT_EQ(ExportBinder(places, kept, ExportRequest{u"cat"}, 4).path, u"");
    EXPECT_EQ(Log(), "");
    fs::copy_file(recording, placed);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ExportBinder(places, kept, ExportRequest{u"cat"}, 4).path, WorkFolder() + S + u"temp.pdf");
    }
    EXPECT_EQ(Log(), "attach\n" + oneExport + oneExport + oneExport);
  }
  EXPECT_TRUE(Log().ends_with(oneExport + "detach\n"));
}

// When the list or the output cannot be given to the library, the export
// ends before it writes anything, and the library is unloaded all the same.
TEST_F(ExportBinderTest, NothingIsWrittenWhenTheWorkingFilesCannotBeUsed) {
  Settings(folder_, u"Diary", {u"Page1Flag=0", u"Page1FilePageID=1"});
  BinderLibrary::WriteBytes(folder_ + u"Diary.pdf", "7");
  const std::u16string deepProgram = library_.Root().u16string() + S + std::u16string(60, u'長') + S;
  const std::u16string longCatalog(60, u'録');
  fs::create_directories(fs::path(deepProgram + u"DATA"));
  fs::copy_file(fs::path(library_.CatalogPath(u"cat")), fs::path(deepProgram + u"DATA" + S + longCatalog));
  ASSERT_GT(Ansi(deepProgram + u"PDF" + S + longCatalog + S + u"pdflist.txt").size(), 259u);

  struct Case {
    const char* what;
    std::u16string program;
    std::u16string catalog;
  };
  const std::vector<Case> cases = {
      {"the working folder's place is taken by a file", Program(), u"cat"},
      {"the list's narrow path is too long", deepProgram, longCatalog},
  };
  BinderLibrary::WriteBytes(Program() + u"PDF", "a file");
  for (const Case& c : cases) {
    fs::remove(fs::path(LogPath()));
    const app::Places places = WithLibrary(c.program, test::LibraryBesideTests(u"velmor_recording_pdftool"));
    EXPECT_EQ(Export(places, 4, c.catalog), u"") << c.what;
    EXPECT_EQ(Log(), "attach\nLoadPDF " + Ansi(folder_ + u"Diary.pdf") + "\nFreePDF 7\ndetach\n") << c.what;
    EXPECT_TRUE(history_.Rows().empty()) << c.what;
  }
  EXPECT_FALSE(fs::exists(fs::path(deepProgram + u"PDF")));
}

}  // namespace
}  // namespace velmor::exporting
