/*
 * Turns a LibraryPlan into folders, INI files and small PDFs on disk, and builds two kinds of
 * ready-made plan. WriteLibrary hands the plan to a Writer, which walks roots, archives, cabinets
 * and binders depth first. The index levels collect the names of their children while writing
 * them, then write their own index from those lists, with the overrides applied last. Paths and
 * counts gather in the Writer's result_ on the way. Page PDFs are built in memory first.
 * Registration is a separate step that needs only the install folder's path.
 */
#include "sample_library/sample_library.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/codepage.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace velmor::tools::sample_library {
namespace {

// The names the library application uses. They are written out here rather
// than taken from the catalog code, so that the samples check that code
// instead of repeating it.
constexpr char16_t kIndexFile[] = u"Folder.ini";
constexpr char16_t kHagakiFolder[] = u"Standard";

std::u16string Number(long long n) { return platform::ToU16(n); }

// An empty item still gets its comma, so "A", "" and "B" give "A,,B". One empty item alone gives
// the same text as no items.
std::u16string Join(const std::vector<std::u16string>& items) {
  std::u16string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += u',';
    text += items[i];
  }
  return text;
}

// An INI file built section by section, keys in the order they are set.
class IniFile {
 public:
  // Looks for the section, then the key, by exact comparison. A key that is set again keeps its
  // place and takes the new value; a new key goes to the end of its section and a new section to
  // the end of the file.
  void Set(const std::u16string& section, const std::u16string& key, const std::u16string& value) {
    for (Section& s : sections_) {
      if (s.name != section) continue;
      for (auto& entry : s.entries) {
        if (entry.first == key) {
          entry.second = value;
          return;
        }
      }
      s.entries.emplace_back(key, value);
      return;
    }
    sections_.push_back({section, {{key, value}}});
  }

  // An unknown section or key is ignored. A section that loses its last key stays, and Text still
  // writes its header.
  void Remove(const std::u16string& section, const std::u16string& key) {
    for (Section& s : sections_) {
      if (s.name != section) continue;
      std::erase_if(s.entries, [&](const auto& entry) { return entry.first == key; });
    }
  }

  // Overrides work in list order, so the last one for a key wins. A key that is removed and then
  // set again moves to the end of its section.
  void Apply(const std::vector<KeyOverride>& overrides) {
    for (const KeyOverride& o : overrides) {
      if (o.value) {
        Set(o.section, o.key, *o.value);
      } else {
        Remove(o.section, o.key);
      }
    }
  }

  std::u16string Text() const {
    std::u16string text;
    for (const Section& s : sections_) {
      text += u"[" + s.name + u"]\r\n";
      for (const auto& [key, value] : s.entries) text += key + u"=" + value + u"\r\n";
    }
    return text;
  }

 private:
  // Keys are unique within a section because Set, the only method that adds entries, looks for the
  // key first.
  struct Section {
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> entries;
  };
  std::vector<Section> sections_;
};

std::string Describe(const std::u16string& path) { return platform::ToUtf8(path); }

// Whether a listed name gets a folder of its own. Odd names ("", "..", "a/b")
// are listed in the index files but never written to, so that a sample made
// to test them cannot write outside its folder.
bool NamesOwnFolder(std::u16string_view name) {
  // The colon is refused too: on Windows "c:x" names a drive and "a:b" a stream of the file "a".
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

// A plain write: samples need no protection against a crash half-way, and
// flushing each of thousands of small files to the disk would take minutes.
void WriteBytes(const std::u16string& path, std::string_view bytes) {
  // Binary mode keeps the bytes as built. Text mode on Windows would write each LF as CR LF, which
  // doubles the CR in INI files and shifts the offsets inside the PDFs.
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Tested after the close, because buffered bytes may fail to reach the disk only then. A failed
  // open or write leaves the stream in a failed state as well, so this one test covers them all.
  if (!out) throw SampleLibraryError("cannot write " + Describe(path));
}

void MakeFolder(const std::u16string& path) {
  std::error_code error;
  // Makes missing parents too. A folder that already exists is no error, so a library can be
  // written over an earlier one.
  std::filesystem::create_directories(std::filesystem::path(path), error);
  if (error) throw SampleLibraryError("cannot create " + Describe(path) + ": " + error.message());
}

// Holds the plan by reference, so the plan must outlive the writer. result_ is not reset between
// calls, so each library needs a Writer of its own, as WriteLibrary gives it.
class Writer {
 public:
  explicit Writer(const LibraryPlan& plan) : plan_(plan) {}

  // An error at any level ends the whole run by exception; what was written up to then stays on
  // disk.
  WrittenLibrary Write(const std::u16string& outFolder) {
    const std::u16string out = platform::WithTrailingSeparator(outFolder);
    MakeFolder(out);
    result_.installFolder = out + u"install" + platform::kPathSeparator;
    MakeFolder(result_.installFolder);
    for (const RootPlan& root : plan_.roots) {
      const std::u16string folder = out + root.folderName + platform::kPathSeparator;
      result_.rootFolders.push_back(folder);
      WriteRoot(root, folder);
    }
    // Must come after the loop: the Ent settings file takes its data folder from the first entry
    // of rootFolders.
    WriteSettingsFile();
    return result_;
  }

 private:
  void WriteIni(const std::u16string& path, const IniFile& ini) {
    const std::u16string text = ini.Text();
    if (plan_.encoding == IniEncoding::Utf16LeBom) {
      WriteBytes(path, platform::ToUtf16LeWithMark(text));
      return;
    }
    const platform::NarrowText narrow = platform::WideToCp932(text);
    // Tested before the write, so a text that does not fit ends in an error and not in a file with
    // replaced characters.
    if (narrow.usedDefaultChar) throw SampleLibraryError("code page 932 cannot hold the text of " + Describe(path));
    WriteBytes(path, narrow.bytes);
  }

  void WriteSettingsFile() {
    const bool personal = plan_.edition == Edition::Personal;
    // The path is filled in even when the plan leaves the file out, so a settingsFile in the
    // result does not prove that the file exists.
    result_.settingsFile = result_.installFolder + (personal ? u"SorelPersonal.ini" : u"SorelLib.ini");
    if (!plan_.hasSettingsFile) return;
    IniFile ini;
    ini.Set(u"Common", u"Version", u"1");
    if (!personal && plan_.writeDataFolder && !result_.rootFolders.empty()) {
      // Written without its trailing separator, as a user would type it.
      std::u16string dataFolder = result_.rootFolders.front();
      // Write ends every root folder in one separator, so this drops exactly that character.
      dataFolder.pop_back();
      ini.Set(u"Common", u"DataFolder", dataFolder);
    }
    WriteIni(result_.settingsFile, ini);
  }

  void WriteRoot(const RootPlan& root, const std::u16string& folder) {
    MakeFolder(folder);
    std::vector<std::u16string> names;
    for (const ArchivePlan& archive : root.archives) {
      // Listed before WriteArchive decides whether the name can have a folder, so odd names still
      // reach NameList. Cabinets and binders are handled the same way.
      names.push_back(archive.name);
      WriteArchive(archive, folder + archive.name + platform::kPathSeparator);
    }
    // Without an index file the archives are still on disk; only the list and the overrides fall
    // away.
    if (!root.hasIndexFile) return;
    IniFile ini;
    ini.Set(u"FolderInfo", u"NameList", Join(names));
    ini.Apply(root.overrides);
    WriteIni(folder + kIndexFile, ini);
  }

  void WriteArchive(const ArchivePlan& archive, const std::u16string& folder) {
    // Leaves out the cabinets as well, since their folders would lie inside this one.
    if (!NamesOwnFolder(archive.name)) return;
    MakeFolder(folder);
    IniFile ini;
    std::vector<std::u16string> names;
    std::vector<std::u16string> types;
    for (const CabinetPlan& cabinet : archive.cabinets) {
      names.push_back(cabinet.name);
      types.push_back(cabinet.type);
      WriteCabinet(cabinet, folder + cabinet.name + platform::kPathSeparator);
    }
    if (!archive.hasIndexFile) return;
    ini.Set(u"FolderInfo", u"NameList", Join(names));
    // Personal keeps the types as one list in cabinet order, Ent as one key per cabinet name.
    // Cabinets 契約書 of type 1 and 請求書 of type 7 give "TypeList=1,7" or "TypeIdOf契約書=1" and
    // "TypeIdOf請求書=7".
    if (plan_.edition == Edition::Personal) {
      ini.Set(u"FolderInfo", u"TypeList", Join(types));
    } else {
      for (const CabinetPlan& cabinet : archive.cabinets)
        ini.Set(u"FolderInfo", u"TypeIdOf" + cabinet.name, cabinet.type);
    }
    ini.Apply(archive.overrides);
    WriteIni(folder + kIndexFile, ini);
  }

  void WriteCabinet(const CabinetPlan& cabinet, const std::u16string& folder) {
    if (!NamesOwnFolder(cabinet.name)) return;
    MakeFolder(folder);
    std::vector<std::u16string> names;
    std::vector<std::u16string> positions;
    for (const BinderPlan& binder : cabinet.binders) {
      names.push_back(binder.listedName);
      positions.push_back(binder.position);
      // The index lists the full name while the folder goes without the prefix: "ExDiary" is
      // listed and "Diary" is made. Names in one cabinet that differ only by the prefix would
      // share a folder.
      WriteBinder(binder, folder + binder.FolderName() + platform::kPathSeparator);
    }
    if (!cabinet.hasIndexFile) return;
    IniFile ini;
    ini.Set(u"BinderInfo", u"NameList", Join(names));
    ini.Set(u"BinderInfo", u"PosList", Join(positions));
    ini.Apply(cabinet.overrides);
    WriteIni(folder + kIndexFile, ini);
  }

  void WriteBinder(const BinderPlan& binder, const std::u16string& folder) {
    const std::u16string name = binder.FolderName();
    // The test is on the name without its prefix, so a binder listed as just "Ex" has an empty
    // folder name and gets nothing on disk.
    if (!NamesOwnFolder(name)) return;
    MakeFolder(folder);
    // This also leaves out the page PDFs and the count, so only the binder's folder is made.
    if (!binder.hasSettingsFile) return;
    IniFile ini;
    ini.Set(u"BinderInfo", u"Title", binder.title);
    if (binder.labelType) ini.Set(u"BinderInfo", u"LabelType", Number(*binder.labelType));
    if (binder.backColor) ini.Set(u"BinderInfo", u"BackColor", Number(*binder.backColor));
    // Counts every planned page, whatever its flag or file number. A total that disagrees with the
    // pages has to come from an override.
    ini.Set(u"BinderInfo", u"PageTotal", Number(static_cast<long long>(binder.pages.size())));
    for (std::size_t i = 0; i < binder.pages.size(); ++i) {
      const PagePlan& page = binder.pages[i];
      // Keys count pages from 1: the first element of pages becomes "Page1Flag" and
      // "Page1FilePageID".
      const int number = static_cast<int>(i + 1);
      const std::u16string key = u"Page" + Number(number);
      ini.Set(u"PageInfo", key + u"Flag", page.flag);
      ini.Set(u"PageInfo", key + u"FilePageID", Number(page.filePageId));
      // Only a page with file number 0 has postcard keys; names set on any other page are ignored.
      if (page.filePageId == 0) {
        if (!page.hagakiFile1.empty()) ini.Set(u"PageInfo", key + u"HagakiFile1", page.hagakiFile1);
        if (!page.hagakiFile2.empty()) ini.Set(u"PageInfo", key + u"HagakiFile2", page.hagakiFile2);
      }
      // Follows the plan and not the finished INI text: the overrides applied below change keys
      // but not which files are written.
      if (page.writeFiles) WritePageFiles(page, folder, name, number);
    }
    ini.Apply(binder.overrides);
    WriteIni(folder + name + u".ini", ini);
    ++result_.bindersWithSettings;
  }

  // The file is named after filePageId, not after the page's place in the binder. In a binder
  // "Diary", 1 gives "Diary.pdf" without a number and 3 gives "Diary3.pdf". A number below 0
  // writes nothing.
  void WritePageFiles(const PagePlan& page, const std::u16string& folder, const std::u16string& name, int number) {
    if (page.filePageId >= 1) {
      const std::u16string suffix = page.filePageId == 1 ? u"" : Number(page.filePageId);
      WriteBytes(folder + name + suffix + u".pdf", MinimalPdf(PageText(name, number)));
      ++result_.pageFiles;
    } else if (page.filePageId == 0) {
      const std::u16string standard = folder + kHagakiFolder + platform::kPathSeparator;
      const std::u16string* files[] = {&page.hagakiFile1, &page.hagakiFile2};
      for (int k = 0; k < 2; ++k) {
        if (files[k]->empty()) continue;
        // Made only once there is a file to put in it, so a binder without postcard files has no
        // such subfolder.
        MakeFolder(standard);
        // The text carries the slot, not a running count: a page with only hagakiFile2 set gets
        // one file that says "hagaki 2".
        WriteBytes(standard + *files[k], MinimalPdf(HagakiText(name, number, k + 1)));
        ++result_.pageFiles;
      }
    }
  }

  const LibraryPlan& plan_;
  WrittenLibrary result_;
};

std::u16string Padded(int n, int width) { return platform::FormatZeroPadded(n, width); }

// One postcard page between two numbered ones. The last page has file number 3, equal to its
// place, so no file number 2 exists. A binder "Diary" gets Diary.pdf, Diary3.pdf and two files in
// "Standard": four files for three pages.
std::vector<PagePlan> ThreePages() {
  PagePlan hagaki;
  hagaki.filePageId = 0;
  hagaki.hagakiFile1 = u"表.pdf";
  hagaki.hagakiFile2 = u"裏.pdf";
  PagePlan first;
  PagePlan third;
  third.filePageId = 3;
  return {first, hagaki, third};
}

// A binder with its settings file, both label keys and ThreePages.
BinderPlan LabelledBinder(std::u16string listedName, std::u16string title, int labelType, int backColor,
                          std::u16string position) {
  BinderPlan binder;
  binder.listedName = std::move(listedName);
  binder.title = std::move(title);
  binder.labelType = labelType;
  binder.backColor = backColor;
  binder.position = std::move(position);
  binder.pages = ThreePages();
  return binder;
}

CabinetPlan RegularCabinet(const std::u16string& name, const std::u16string& type, int binders,
                           const std::u16string& binderPrefix) {
  CabinetPlan cabinet;
  cabinet.name = name;
  cabinet.type = type;
  for (int b = 1; b <= binders; ++b) {
    const std::u16string listedName = binderPrefix + Padded(b, 2);
    // The remainders spread the label types over 0 to 3 and the colours over 0 to 15. Binder 1
    // gets label 1, colour 5 and position 0; binder 4 gets label 0, colour 4 (20 % 16) and
    // position 3.
    cabinet.binders.push_back(
        LabelledBinder(listedName, u"「" + listedName + u"」の記録", b % 4, (b * 5) % 16, Number(b - 1)));
  }
  return cabinet;
}

// Three cabinets in two archives, so 3 binders per cabinet make 9 binders and, at four files each,
// 36 page files. With 0 the cabinets stay, with empty lists.
std::vector<ArchivePlan> RegularArchives(int bindersPerCabinet) {
  ArchivePlan contracts;
  contracts.name = u"書庫A";
  contracts.cabinets.push_back(RegularCabinet(u"契約書", u"1", bindersPerCabinet, u"契約"));
  contracts.cabinets.push_back(RegularCabinet(u"請求書", u"7", bindersPerCabinet, u"請求"));
  ArchivePlan diaries;
  diaries.name = u"書庫B";
  diaries.cabinets.push_back(RegularCabinet(u"日誌", u"1000", bindersPerCabinet, u"日誌"));
  return {contracts, diaries};
}

// The archives of the odd cases, listed as "特殊,,索引なし": an empty name
// between two real ones.
std::vector<ArchivePlan> OddArchives() {
  // The positions of this cabinet run from 3 to 6, so a binder's position differs from its place
  // in the list.
  const BinderPlan prefixed = LabelledBinder(u"ExDiary", u"接頭辞つき", 2, 15, u"3");
  // "ex" is no prefix: the folder keeps the whole name.
  const BinderPlan lowercase = LabelledBinder(u"exDiary", u"小文字", 1, 1, u"4");

  BinderPlan withoutSettings;
  withoutSettings.listedName = u"設定なし";
  withoutSettings.hasSettingsFile = false;
  withoutSettings.position = u"5";

  BinderPlan withoutLabel;
  withoutLabel.listedName = u"ラベルなし";
  withoutLabel.title = u"ラベルと背景色のキーなし";
  withoutLabel.position = u"6";
  PagePlan skipped;
  skipped.flag = u"-1";
  // The settings file names PDF number 2 for this page, but the PDF is not written, so a reader
  // meets a page whose file is absent.
  PagePlan missingFile;
  missingFile.filePageId = 2;
  missingFile.writeFiles = false;
  withoutLabel.pages = {PagePlan{}, skipped, missingFile};

  CabinetPlan mixed;
  mixed.name = u"混在";
  mixed.type = u"12";
  mixed.binders = {prefixed, lowercase, withoutSettings, withoutLabel};

  // Listed by its archive and present as a folder, but with neither an index file nor binders
  // inside.
  CabinetPlan withoutIndex;
  withoutIndex.name = u"索引なし棚";
  withoutIndex.type = u"3";
  withoutIndex.hasIndexFile = false;

  ArchivePlan odd;
  odd.name = u"特殊";
  odd.cabinets = {mixed, withoutIndex};

  ArchivePlan empty;  // the empty item of "A,,B"; it has no folder
  ArchivePlan withoutArchiveIndex;
  withoutArchiveIndex.name = u"索引なし";
  withoutArchiveIndex.hasIndexFile = false;
  return {odd, empty, withoutArchiveIndex};
}

}  // namespace

// Case counts, and the prefix goes only once: "ExExA" becomes "ExA". WriteBinder uses this name
// for the folder, the settings file and the numbered PDFs, so the three agree.
std::u16string BinderPlan::FolderName() const {
  return listedName.starts_with(u"Ex") ? listedName.substr(2) : listedName;
}

WrittenLibrary WriteLibrary(const LibraryPlan& plan, const std::u16string& outFolder) {
  return Writer(plan).Write(outFolder);
}

LibraryPlan StandardLibrary(Edition edition, IniEncoding encoding, int bindersPerCabinet) {
  LibraryPlan plan;
  plan.edition = edition;
  plan.encoding = encoding;
  RootPlan first;
  first.archives = RegularArchives(bindersPerCabinet);
  if (edition == Edition::Personal) {
    first.folderName = u"リンク1";
    RootPlan second;
    second.folderName = u"リンク2";
    second.archives = OddArchives();
    plan.roots = {first, second};
  } else {
    first.folderName = u"文書";
    // The temporary vector lives until the loop ends, so its items can be moved out. The root then
    // lists "書庫A,書庫B,特殊,,索引なし".
    for (ArchivePlan& archive : OddArchives()) first.archives.push_back(std::move(archive));
    plan.roots = {first};
  }
  return plan;
}

// The counts multiply: 1 root, 2 archives, 3 cabinets, 10 binders and 5 pages plan 60 binders and
// 300 PDFs. A count of 0 gives an empty level. pagesPerBinder must not be negative, because the
// cast to std::size_t would turn it into a huge size.
LibraryPlan UniformLibrary(Edition edition, IniEncoding encoding, int roots, int archives, int cabinets, int binders,
                           int pagesPerBinder) {
  LibraryPlan plan;
  plan.edition = edition;
  plan.encoding = encoding;
  for (int r = 1; r <= roots; ++r) {
    RootPlan root;
    root.folderName = u"ルート" + Padded(r, 2);
    for (int a = 1; a <= archives; ++a) {
      ArchivePlan archive;
      archive.name = u"書庫" + Padded(a, 2);
      for (int c = 1; c <= cabinets; ++c) {
        CabinetPlan cabinet;
        cabinet.name = u"棚" + Padded(c, 2);
        cabinet.type = Number(c);
        for (int b = 1; b <= binders; ++b) {
          BinderPlan binder;
          binder.listedName = u"バインダ" + Padded(b, 3);
          // Holds the numbers of all four levels: root 1, archive 2, cabinet 3, binder 10 gives
          // "題010203010".
          binder.title = u"題" + Padded(r, 2) + Padded(a, 2) + Padded(c, 2) + Padded(b, 3);
          binder.labelType = b % 4;
          binder.backColor = b % 16;
          binder.position = Number(b - 1);
          binder.pages.resize(static_cast<std::size_t>(pagesPerBinder));
          for (int p = 0; p < pagesPerBinder; ++p) binder.pages[static_cast<std::size_t>(p)].filePageId = p + 1;
          cabinet.binders.push_back(std::move(binder));
        }
        archive.cabinets.push_back(std::move(cabinet));
      }
      root.archives.push_back(std::move(archive));
    }
    plan.roots.push_back(std::move(root));
  }
  return plan;
}

// Goes by UTF-16 units, so a character outside the basic plane comes out as two codes, one per
// surrogate. The result is plain ASCII: "表" on page 2 gives "binder U+8868 page 2".
std::string PageText(std::u16string_view binderName, int page) {
  std::string text = "binder ";
  for (const char16_t c : binderName) {
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      // One unit needs at most four hex digits, so with "U+" and the terminator 7 of the 8 bytes
      // are used.
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      text += code;
    }
  }
  return text + " page " + std::to_string(page);
}

std::string HagakiText(std::u16string_view binderName, int page, int file) {
  return PageText(binderName, page) + " hagaki " + std::to_string(file);
}

std::string MinimalPdf(std::string_view text) {
  // A literal string keeps every byte but these three, and a line end or
  // other control byte is better written as an octal escape.
  std::string literal;
  for (const char c : text) {
    // char may be signed. As unsigned char the byte E9 is 233 and is written as \351; as a
    // negative number it would pass for a control byte and print wrongly.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      // Always three digits, so that a digit following in the text is not read as part of the
      // escape.
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      literal += escape;
    } else {
      literal += c;
    }
  }
  // Ends in its own line end, which /Length counts, so "endstream" can follow it directly.
  const std::string content = "BT /F1 18 Tf 36 380 Td (" + literal + ") Tj ET\n";
  // The references such as "3 0 R" go by place in this list, because PdfFile numbers the objects
  // from 1. Moving or inserting an object means changing them too.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  return PdfFile(objects);
}

std::string PdfFile(const std::vector<std::string>& objects) {
  // The binary comment line marks the file as binary for transfer programs.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, since the table must point at the first byte of "1 0
    // obj" and its like. The header is 15 bytes long, so the first offset is 15.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the head of the free list and no real object, so the table and /Size count one more
  // than the objects: 6 for five.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[32];
    // The format demands exactly 20 bytes per entry, and the space before the line end is one of
    // them. Readers find entry n by multiplying.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Without the hive, since RegisterLibrary passes that separately and RegistrationCommand puts
// "HKLM\" in front.
std::u16string RegistrationKey(Edition edition) {
  return edition == Edition::Personal
             ? u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SorelPersonaltarvo.exe"
             : u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SorelENT.exe";
}

bool RegisterLibrary(Edition edition, const std::u16string& installFolder) {
  const std::unique_ptr<platform::RegistryKey> key = platform::RegistryKey::Open(
      platform::RegistryHive::LocalMachine, RegistrationKey(edition), platform::RegistryAccess::Write);
  // A key that could not be opened is null and gives false before any value is set.
  return key && key->SetString(u"Path", installFolder);
}

std::u16string RegistrationCommand(Edition edition, const std::u16string& installFolder) {
  // A backslash before the closing quote would escape the quote.
  std::u16string folder = installFolder;
  if (!folder.empty() && folder.back() == u'\\') folder += u'\\';
  return u"reg add \"HKLM\\" + RegistrationKey(edition) + u"\" /v Path /t REG_SZ /d \"" + folder + u"\" /f";
}

}  // namespace velmor::tools::sample_library
