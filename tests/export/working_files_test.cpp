/*
 * Runs short scripts of exports, holds, releases and abandonments against a real PDF folder and
 * compares everything left on disk with an exact list. A script first puts files in place through
 * Place, then tells WorkingFiles about them, since the class under test removes files but the
 * scripts create them. Each situation has its own folder and its own WorkingFiles that keeps two
 * exports. Comparing the whole tree catches both a file that should have gone and one that should
 * have stayed.
 */
#include "export/working_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/temp_folder.h"
#include "support/test_link.h"

namespace velmor::exporting {
namespace {

namespace fs = std::filesystem;

// A program's PDF folder among other things, and what is left in it.
class Place {
 public:
  // The folder exists from the start, so "PDF" is part of each listing, even when no export is
  // left.
  Place() { fs::create_directories(Pdf()); }

  fs::path Pdf() const { return root_.Path() / "PDF"; }
  std::u16string PdfText() const { return Pdf().u16string() + platform::kPathSeparator; }
  // Has no separator at its end. That form is the one accepted as a working folder; the same path
  // with a separator added is among the foreign ones below.
  std::u16string Work(const std::u16string& name) const { return PdfText() + name; }

  // What an export leaves in its working folder.
  void Export(const std::u16string& name) const {
    Write(name, u"pdflist.txt");
    Write(name, u"temp.pdf");
  }
  void Write(const std::u16string& folder, const std::u16string& file) const {
    // The folder may be nested, as "a/keep" is, so all its levels are made.
    fs::create_directories(Pdf() / fs::path(folder));
    root_.WriteFile(u"PDF/" + folder + u"/" + file, "x");
  }
  // The working files of an export of an earlier run, written hours ago.
  void EarlierExport(const std::u16string& name, int hoursAgo) const {
    // Must come before the times are set, because writing the files gives them the current time.
    // The folder itself keeps its recent time, so ranking by folder times would give another order
    // than ranking by the files' times.
    Export(name);
    for (const char* file : {"pdflist.txt", "temp.pdf"}) {
      const fs::path path = Pdf() / fs::path(name) / file;
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
    }
  }

  // Every path under the root, relative and with "/", links not followed.
  std::set<std::string> Left() const {
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_.Path())) {
      // lexically_relative works on the text of the paths alone, so a link is listed under its own
      // name and not under that of its target.
      left.insert(entry.path().lexically_relative(root_.Path()).generic_string());
    }
    return left;
  }
  const fs::path& Root() const { return root_.Path(); }

  // A link at `at` (under the root) to the folder or file `target`; false
  // when none can be made. Removed before the root goes.
  bool Link(const fs::path& target, const fs::path& at, bool toFolder) const {
    auto link = toFolder ? test::TestLink::ToFolder(target, at) : test::TestLink::ToFile(target, at);
    if (!link) return false;
    // The link lives as long as this Place; dropping the pointer here would end it before the
    // situation has run.
    links_.push_back(std::move(link));
    return true;
  }

 private:
  test::TempFolder root_;
  // Declared after root_ and so destroyed before it, which takes the links away while their folder
  // still exists. It is mutable because the situations get a const Place and still make links.
  mutable std::vector<std::unique_ptr<test::TestLink>> links_;
};

// The paths of exports' working folders as Left() names them.
std::set<std::string> Exports(std::initializer_list<const char*> names) {
  // Exports({"b"}) gives four paths: PDF, PDF/b, PDF/b/pdflist.txt and PDF/b/temp.pdf. The empty
  // suffix in the inner loop stands for the folder itself.
  std::set<std::string> paths = {"PDF"};
  for (const char* name : names) {
    for (const char* path : {"", "/pdflist.txt", "/temp.pdf"}) paths.insert(std::string("PDF/") + name + path);
  }
  return paths;
}
std::set<std::string> With(std::set<std::string> paths, std::initializer_list<const char*> more) {
  paths.insert(more.begin(), more.end());
  return paths;
}

// The listing in left is complete, not a minimum: a path missing from it is one that must be gone.
struct Situation {
  const char* what;
  std::function<void(const Place&, WorkingFiles&)> run;
  std::set<std::string> left;
};

TEST(WorkingFilesTest, OnlyTheMostRecentExportsKeepTheirWorkingFiles) {
  // Each situation keeps the files of the 2 most recent exports.
  const auto exportOf = [](const Place& p, WorkingFiles& files, std::uint64_t serial, const std::u16string& name) {
    // The files are on disk before the export is reported, as removal may start with that report.
    // The serial lets a later Abandoned() tell this export from another one into the same folder.
    p.Export(name);
    files.Exported(serial, p.Work(name));
  };
  std::vector<Situation> situations = {
      {"older folders go, files and folder",
       [&](const Place& p, WorkingFiles& f) {
         // The third report goes over the limit of two, and "a" is the oldest.
         exportOf(p, f, 1, u"a");
         exportOf(p, f, 2, u"b");
         exportOf(p, f, 3, u"c");
       },
       Exports({"b", "c"})},
      {"an export into a folder used before makes it the most recent again",
       [&](const Place& p, WorkingFiles& f) {
         // Serial 3 moves "a" ahead of "b", so serial 4 leaves c and a, and b goes.
         exportOf(p, f, 1, u"a");
         exportOf(p, f, 2, u"b");
         exportOf(p, f, 3, u"a");
         exportOf(p, f, 4, u"c");
       },
       Exports({"a", "c"})},
      {"a folder a transfer holds stays until the last hold is let go",
       [&](const Place& p, WorkingFiles& f) {
         // Holds are counted: two are taken, and one release leaves "a" held through serial 4. The
         // surplus release must not push the count below zero, or a later hold would not protect
         // the folder.
         exportOf(p, f, 1, u"a");
         f.Hold(p.Work(u"a"));
         f.Hold(p.Work(u"a"));
         exportOf(p, f, 2, u"b");
         exportOf(p, f, 3, u"c");
         f.Release(p.Work(u"a"));
         exportOf(p, f, 4, u"d");  // a still held once; b goes
         f.Release(p.Work(u"a"));
         f.Release(p.Work(u"a"));  // one too many changes nothing
         exportOf(p, f, 5, u"e");  // now a goes, and c
       },
       Exports({"d", "e"})},
      {"a held folder is kept while held",
       [&](const Place& p, WorkingFiles& f) {
         // All three folders stay, so a held folder comes on top of the two most recent and takes
         // no place from them.
         exportOf(p, f, 1, u"a");
         f.Hold(p.Work(u"a"));
         exportOf(p, f, 2, u"b");
         exportOf(p, f, 3, u"c");
       },
       Exports({"a", "b", "c"})},
      {"a file of someone else's keeps itself and its folder",
       [&](const Place& p, WorkingFiles& f) {
         // Only known names directly in the folder are removed. The temp.pdf one level down stays,
         // and a folder that is not empty afterwards stays too.
         p.Write(u"a", u"notes.txt");
         p.Write(u"a/keep", u"temp.pdf");
         exportOf(p, f, 1, u"a");
         exportOf(p, f, 2, u"b");
         exportOf(p, f, 3, u"c");
       },
       With(Exports({"b", "c"}), {"PDF/a", "PDF/a/notes.txt", "PDF/a/keep", "PDF/a/keep/temp.pdf"})},
      {"what an interrupted combine or list write leaves goes too, and nothing like it",
       [&](const Place& p, WorkingFiles& f) {
         // The first three names go and the last four stay. "temp.pdf.4242-7.old" has numbers on
         // both sides of the dash, while "temp.pdf.x-1.old" and "temp.pdf.old" do not, so a loose
         // match on beginning and end would delete too much.
         for (const char16_t* name : {u"temp.pdf.tmp", u"temp.pdf.4242-7.old",
#ifdef _WIN32
                                      u"vlm3F.tmp",
#else
                                      u"pdflist.txt.Ab12Cd",
#endif
                                      u"temp.pdf.x-1.old", u"pdflist.txt.bak", u"temp.pdf.tmp.keep", u"temp.pdf.old"}) {
           p.Write(u"a", name);
         }
         exportOf(p, f, 1, u"a");
         exportOf(p, f, 2, u"b");
         exportOf(p, f, 3, u"c");
       },
       With(Exports({"b", "c"}), {"PDF/a", "PDF/a/temp.pdf.x-1.old", "PDF/a/pdflist.txt.bak", "PDF/a/temp.pdf.tmp.keep",
                                  "PDF/a/temp.pdf.old"})},
      {"an abandoned export's files go at once",
       [&](const Place& p, WorkingFiles& f) {
         // One export is below the limit of two, so its files go because of the call and not
         // because of their age.
         exportOf(p, f, 1, u"a");
         f.Abandoned(1, p.Work(u"a"));
       },
       Exports({})},
      {"unless a later export used the folder since, or a transfer holds it",
       [&](const Place& p, WorkingFiles& f) {
         // Serial 1 is no longer the latest export into "a", so giving it up must not take the
         // files of serial 2. For "b" the serial fits, and the hold alone keeps it.
         exportOf(p, f, 1, u"a");
         exportOf(p, f, 2, u"a");
         f.Abandoned(1, p.Work(u"a"));
         exportOf(p, f, 3, u"b");
         f.Hold(p.Work(u"b"));
         f.Abandoned(3, p.Work(u"b"));
       },
       Exports({"a", "b"})},
      {"earlier runs' folders count by their files' times",
       [&](const Place& p, WorkingFiles& f) {
         // These folders appear after WorkingFiles was constructed, so a look at the disk in its
         // constructor alone would miss them. "new" and the one-hour-old folder fill the two
         // places. "mine" has no working file: it stays, and takes no place although its file is
         // newer than old1's.
         p.EarlierExport(u"old3", 3);
         p.EarlierExport(u"old1", 1);
         p.EarlierExport(u"old2", 2);
         p.Write(u"mine", u"notes.txt");
         exportOf(p, f, 1, u"new");
       },
       With(Exports({"new", "old1"}), {"PDF/mine", "PDF/mine/notes.txt"})},
      {"a working folder is a plain name directly in PDF, nothing else",
       [&](const Place& p, WorkingFiles& f) {
         // Never reported, so "a" counts as left by an earlier run. It fills the second place
         // beside "b", and would be pushed out if one of the foreign paths were counted.
         p.Export(u"a");
         fs::create_directories(p.Root() / "outside");
         std::ofstream(p.Root() / "outside" / "temp.pdf") << "x";
         const std::u16string up = u"..";
         // In turn: out of PDF through "..", an absolute path elsewhere, a trailing separator, and
         // PDF itself. The file outside is called temp.pdf so that a path wrongly accepted would
         // cost it.
         for (const std::u16string& foreign : {p.PdfText() + up + platform::kPathSeparator + u"outside",
                                               p.Root().u16string() + platform::kPathSeparator + u"outside",
                                               p.PdfText() + u"a" + platform::kPathSeparator, p.PdfText()}) {
           f.Exported(1, foreign);
           f.Exported(2, foreign);
           f.Exported(3, foreign);
           f.Abandoned(3, foreign);
         }
         exportOf(p, f, 4, u"b");
       },
       With(Exports({"a", "b"}), {"outside", "outside/temp.pdf"})},
  };
  // A link in place of a working folder, and one in place of a working file.
  std::set<std::string> leftBesideLinks = {"outside", "outside/temp.pdf", "PDF/linked", "PDF/a", "PDF/a/temp.pdf"};
#ifdef _WIN32
  // A junction in place of the file: a link to a file takes a privilege (and
  // wine makes none). The listing of what is left goes through links here.
  constexpr bool kEntryLinkToFolder = true;
  // The walk enters junctions, so outside's temp.pdf is listed again beneath each of the two.
  leftBesideLinks.insert({"PDF/linked/temp.pdf", "PDF/a/temp.pdf/temp.pdf"});
#else
  constexpr bool kEntryLinkToFolder = false;
#endif
  // Added after the table because its expected listing depends on the platform.
  situations.push_back(
      {"a link is never followed, nor removed",
       [&](const Place& p, WorkingFiles& f) {
         fs::create_directories(p.Root() / "outside");
         std::ofstream(p.Root() / "outside" / "temp.pdf") << "x";
         // A failed ASSERT leaves only this lambda; the listing is still compared afterwards.
         ASSERT_TRUE(p.Link(p.Root() / "outside", p.Pdf() / "linked", true));
         fs::create_directories(p.Pdf() / "a");
         const fs::path entry = p.Pdf() / "a" / "temp.pdf";
         // For a folder link the empty name leaves "outside" itself as the target.
         ASSERT_TRUE(p.Link(p.Root() / "outside" / (kEntryLinkToFolder ? "" : "temp.pdf"), entry, kEntryLinkToFolder));
         f.Exported(1, p.Work(u"linked"));
         f.Exported(2, p.Work(u"a"));
         exportOf(p, f, 3, u"b");
         exportOf(p, f, 4, u"c");
         exportOf(p, f, 5, u"d");
         // Makes "linked" one of the two most recent, so c goes and d stays. Abandoning it next
         // must neither delete through the link nor remove the link.
         f.Exported(6, p.Work(u"linked"));
         f.Abandoned(6, p.Work(u"linked"));
       },
       [&] {
         std::set<std::string> left = Exports({"d"});
         left.insert(leftBesideLinks.begin(), leftBesideLinks.end());
         return left;
       }()});
  for (const Situation& s : situations) {
    const Place place;
    {
      // The inner block ends the life of WorkingFiles before the listing is taken, so whatever its
      // destructor does is part of the result.
      WorkingFiles files(place.PdfText(), 2);
      s.run(place, files);
    }
    EXPECT_EQ(place.Left(), s.left) << s.what;
  }
}

}  // namespace
}  // namespace velmor::exporting
