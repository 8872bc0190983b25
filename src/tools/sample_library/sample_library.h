// Sample document libraries, laid out as the library application keeps them:
// an installation folder with the edition's settings file, and root folders
// holding index files ("Folder.ini") for archives, cabinets and binders, each
// binder with its settings file, one small PDF per page and postcard files in
// its "Standard" subfolder. Used by the tests, the benchmarks and the demo.
//
// A library is planned first (LibraryPlan) and then written in one go.
// Every index key is derived from the plan (the name lists from the
// children, the type and position lists from their fields) unless an override
// replaces or removes it, which is how damaged or odd libraries are made.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::tools::sample_library {

enum class Edition { Personal, Ent };

// The encodings the library application is known to write its INI files in.
enum class IniEncoding { Cp932, Utf16LeBom };

// Replaces (value) or removes (std::nullopt) one key of a file, after the
// generator has derived its keys.
struct KeyOverride {
  std::u16string section;
  std::u16string key;
  std::optional<std::u16string> value;
};

struct PagePlan {
  std::u16string flag = u"0";  // "Page%dFlag": 0 takes the page; empty ends the page list
  int filePageId = 1;          // 1 or more: the page's PDF file number; 0: postcard page; below 0: skipped
  // For postcard pages: the file names in "Standard"; empty writes no key.
  std::u16string hagakiFile1;
  std::u16string hagakiFile2;
  bool writeFiles = true;  // false leaves the page's file(s) out, the keys stay
};

struct BinderPlan {
  std::u16string listedName;  // as the cabinet lists it, with its "Ex" prefix if any
  std::u16string title;
  std::optional<int> labelType;  // std::nullopt writes no key
  std::optional<int> backColor;
  std::u16string position = u"0";  // its item of the cabinet's position list
  bool hasSettingsFile = true;
  std::vector<PagePlan> pages;
  std::vector<KeyOverride> overrides;  // on the binder's settings file

  // The binder's folder and file name: the listed name without "Ex".
  std::u16string FolderName() const;
};

struct CabinetPlan {
  std::u16string name;
  std::u16string type = u"1";  // its "TypeList" item (Personal) or "TypeIdOf" value (Ent)
  bool hasIndexFile = true;
  std::vector<BinderPlan> binders;
  std::vector<KeyOverride> overrides;  // on the cabinet's index file
};

struct ArchivePlan {
  std::u16string name;
  bool hasIndexFile = true;
  std::vector<CabinetPlan> cabinets;
  std::vector<KeyOverride> overrides;  // on the archive's index file
};

struct RootPlan {
  std::u16string folderName;  // a folder of that name in the output folder
  bool hasIndexFile = true;
  std::vector<ArchivePlan> archives;
  std::vector<KeyOverride> overrides;  // on the root's index file
};

struct LibraryPlan {
  Edition edition = Edition::Personal;
  IniEncoding encoding = IniEncoding::Cp932;
  bool hasSettingsFile = true;
  // Ent: the settings file names the first root as its data folder, unless
  // this is false (no "DataFolder" key).
  bool writeDataFolder = true;
  // Personal: the link folders; Ent: one data folder.
  std::vector<RootPlan> roots;
};

struct WrittenLibrary {
  std::u16string installFolder;  // ends in the path separator
  std::u16string settingsFile;
  std::vector<std::u16string> rootFolders;  // end in the path separator
  int bindersWithSettings = 0;
  int pageFiles = 0;  // numbered and postcard files written
};

class SampleLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the library under outFolder ("install" and one folder per root),
// replacing files of the same names. Throws SampleLibraryError when a file
// cannot be written or a text cannot be put in code page 932.
WrittenLibrary WriteLibrary(const LibraryPlan& plan, const std::u16string& outFolder);

// A library to look at and to demonstrate with: Japanese names, titles,
// numbered and postcard pages, and the odd cases the scan must bear (an empty
// and an index-less archive, a cabinet without index, binders with the "Ex"
// prefix, without settings file, without label keys). Personal: two roots,
// the second holding the odd cases; Ent: one root holding both.
LibraryPlan StandardLibrary(Edition edition, IniEncoding encoding, int bindersPerCabinet);

// roots x archives x cabinets x binders, all regular, for measuring.
LibraryPlan UniformLibrary(Edition edition, IniEncoding encoding, int roots, int archives, int cabinets, int binders,
                           int pagesPerBinder);

// The text on a page PDF: "binder <name> page <n>", the name's characters
// outside printable ASCII written as U+XXXX. Postcard files add
// " hagaki <1 or 2>".
std::string PageText(std::u16string_view binderName, int page);
std::string HagakiText(std::u16string_view binderName, int page, int file);

// A valid one-page PDF that shows the text in Helvetica.
std::string MinimalPdf(std::string_view text);
// A PDF file of these objects, numbered from 1 in order, with its
// cross-reference table; object 1 is the catalog.
std::string PdfFile(const std::vector<std::string>& objects);

// The registry key (under the local-machine hive) that registers the edition.
std::u16string RegistrationKey(Edition edition);

// Registers the installation folder as the edition's "Path" value. On POSIX it
// writes the registry stand-in of the current user; on Windows it sets the
// value of an existing key only (creating keys under the local-machine hive
// is left to an installer or to RegistrationCommand). False on failure.
bool RegisterLibrary(Edition edition, const std::u16string& installFolder);

// The command that registers the folder on Windows (or under wine).
std::u16string RegistrationCommand(Edition edition, const std::u16string& installFolder);

}  // namespace velmor::tools::sample_library
