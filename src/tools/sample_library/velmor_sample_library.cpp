// velmor-sample-library: writes a sample document library for the demo and
// for trying the server by hand, and says how to point the server at it.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sample_library/sample_library.h"

namespace {

using namespace velmor;
using namespace velmor::sample;

constexpr const char* kUsage =
    "usage: velmor-sample-library --out DIR [--edition personal|ent] [--encoding cp932|utf16]\n"
    "                             [--binders N] [--register]\n"
    "\n"
    "Writes a sample library into DIR: the library application's installation\n"
    "folder (DIR/install) and its root folders, with index files, binder settings,\n"
    "page PDFs and postcard files. --binders is the number of binders in each\n"
    "regular cabinet (default 3). --register registers DIR/install as the\n"
    "installed edition (POSIX: in the registry stand-in of $XDG_CONFIG_HOME).\n";

// Arguments come in the ANSI code page on Windows and in UTF-8 elsewhere.
std::u16string ArgText(const std::string& arg) {
#ifdef _WIN32
  return platform::AnsiToWide(arg);
#else
  return FromUtf8(arg);
#endif
}

// Returns 2 for a wrong command line, so a script can tell it from the 1 that main returns when
// writing or registering fails.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "velmor-sample-library: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

}  // namespace

// Options are read from left to right, and a later one replaces an earlier one of the same name.
// Nothing is written until all of them have been accepted, and registration comes only after the
// library is on disk.
int main(int argc, char** argv) {
  std::string out;
  Edition edition = Edition::Personal;
  IniEncoding encoding = IniEncoding::Cp932;
  int binders = 3;
  bool registerIt = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--register") {
      registerIt = true;
    } else if (!hasValue) {
      // The options tested below all take a value, so this stands before them and keeps their ++i
      // inside argv. An unknown word in the last place ends here too, which is why the message
      // names both cases.
      return Usage("missing value or unknown option " + std::string(arg));
    } else if (arg == "--out") {
      out = argv[++i];
    } else if (arg == "--edition") {
      const std::string_view value = argv[++i];
      // Tested first, because the line below takes anything but "personal" as Ent.
      if (value != "personal" && value != "ent") return Usage("--edition takes personal or ent");
      edition = value == "personal" ? Edition::Personal : Edition::Ent;
    } else if (arg == "--encoding") {
      const std::string_view value = argv[++i];
      if (value != "cp932" && value != "utf16") return Usage("--encoding takes cp932 or utf16");
      encoding = value == "cp932" ? IniEncoding::Cp932 : IniEncoding::Utf16LeBom;
    } else if (arg == "--binders") {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      // The whole word must be used up, so "3x" is refused. The upper limit of 99 keeps the binder
      // numbers within the two digits that RegularCabinet pads them to.
      if (*end != '\0' || value < 0 || value > 99) return Usage("--binders takes a number from 0 to 99");
      binders = static_cast<int>(value);
    } else {
      return Usage("unknown option " + std::string(arg));
    }
  }
  // The absolute path test below looks at the first character, so it needs a name that is not
  // empty.
  if (out.empty()) return Usage("--out is required");

  // The output folder is made absolute: the registry entry and the link
  // folders must name it from anywhere.
  std::u16string outFolder = ArgText(out);
  // A leading separator or a colon in second place, as in D:\lib, counts as absolute. The name
  // "sample" given in /home/demo becomes /home/demo/sample.
  if (outFolder.front() != kPathSeparator && !(outFolder.size() > 1 && outFolder[1] == u':')) {
    outFolder = platform::CurrentDirectory() + kPathSeparator + outFolder;
  }

  WrittenLibrary library;
  try {
    // The plan is a temporary that lives until WriteLibrary returns, long enough for the Writer,
    // which only refers to it.
    library = WriteLibrary(StandardLibrary(edition, encoding, binders), outFolder);
  } catch (const SampleLibraryError& error) {
    std::cerr << "velmor-sample-library: " << error.what() << "\n";
    return 1;
  }

  std::cout << "edition:         " << (edition == Edition::Personal ? "Personal" : "Ent") << "\n"
            << "INI encoding:    " << (encoding == IniEncoding::Cp932 ? "cp932" : "UTF-16LE with BOM") << "\n"
            << "install folder:  " << ToUtf8(library.installFolder) << "\n"
            << "settings file:   " << ToUtf8(library.settingsFile) << "\n";
  for (std::size_t i = 0; i < library.rootFolders.size(); ++i) {
    std::cout << "root folder " << i + 1 << ":   " << ToUtf8(library.rootFolders[i]) << "\n";
  }
  // Binders without a settings file are not in the count. With the default of 3, nine regular
  // binders and three of the four odd ones make 12.
  std::cout << "binders:         " << library.bindersWithSettings << " with settings, " << library.pageFiles
            << " page files\n\n";

  if (registerIt) {
    // The files are already written at this point and stay. The printed command is enough to
    // finish, without writing the library again.
    if (!RegisterLibrary(edition, library.installFolder)) {
      std::cerr << "velmor-sample-library: cannot register the library; run instead:\n  "
                << ToUtf8(RegistrationCommand(edition, library.installFolder)) << "\n";
      return 1;
    }
    std::cout << "registered:      HKEY_LOCAL_MACHINE\\" << ToUtf8(RegistrationKey(edition)) << "\n";
  } else {
#ifdef _WIN32
    std::cout << "to register it:\n  " << ToUtf8(RegistrationCommand(edition, library.installFolder)) << "\n";
#else
    std::cout << "to register it, run again with --register (writes the registry stand-in)\n";
#endif
  }
  if (edition == Edition::Personal) {
    std::cout << "\nlink folders for Velmor.INI:\n  [LinkFolder]\n";
    // Stops at three, the number of link folders that velmor-settings can set.
    for (std::size_t i = 0; i < library.rootFolders.size() && i < 3; ++i) {
      std::cout << "  LinkFolder" << i + 1 << "=" << ToUtf8(library.rootFolders[i]) << "\n";
    }
  }
  return 0;
}
