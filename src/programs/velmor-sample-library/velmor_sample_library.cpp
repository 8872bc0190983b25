// velmor-sample-library: writes a sample document library for the demo and
// for trying the server by hand, and says how to point the server at it.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/dynamic_library.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "sample_library/sample_library.h"
#include "tools/command_line.h"

namespace {

using namespace velmor;
using namespace velmor::tools::sample_library;

// Arguments come in the ANSI code page on Windows and in UTF-8 elsewhere.
std::u16string ArgText(const std::string& arg) {
#ifdef _WIN32
  return platform::AnsiToWide(arg);
#else
  return platform::FromUtf8(arg);
#endif
}

// What the command line asks for.
struct Request {
  std::string out;
  // The two words hold the choice only until the parse is over: main then derives edition and
  // encoding from them and overwrites the enum defaults below. What runs without options is
  // therefore decided by these words.
  std::string editionWord = "personal";
  std::string encodingWord = "cp932";
  Edition edition = Edition::Personal;
  IniEncoding encoding = IniEncoding::Cp932;
  int binders = 3;
  bool registerIt = false;
};

// Binds the options straight to fields of request, so the object has to stay in place until the
// parse is over. A value that fails a check fails the parse; the code after it relies on that and
// does not check again.
void DescribeCommandLine(CLI::App& app, Request& request) {
  // A CLI11 check reports failure by returning a message and success by returning an empty string.
  // Refusing an empty DIR here is what lets AbsoluteFolder look at the first character.
  app.add_option("--out", request.out, "the folder to write the library into (DIR)")
      ->required()
      ->check([](const std::string& value) { return value.empty() ? std::string("DIR must not be empty") : ""; });
  app.add_option("--edition", request.editionWord, "the edition of the library application")
      ->check(CLI::IsMember({"personal", "ent"}))
      ->capture_default_str();
  app.add_option("--encoding", request.encodingWord, "the encoding of the index files")
      ->check(CLI::IsMember({"cp932", "utf16"}))
      ->capture_default_str();
  app.add_option("--binders", request.binders, "the number of binders in each regular cabinet")
      ->check(CLI::Range(0, 99))
      ->capture_default_str();
  app.add_flag("--register", request.registerIt,
               "register DIR/install as the installed edition (POSIX: in the registry stand-in of $XDG_CONFIG_HOME)");
  app.footer(
      "Writes a sample library into DIR: the library application's installation folder (DIR/install) and its root "
      "folders, with index files, binder settings, page PDFs and postcard files.");
}

// The output folder is made absolute: the registry entry and the link
// folders must name it from anywhere.
std::u16string AbsoluteFolder(const std::string& out) {
  std::u16string folder = ArgText(out);
  if (folder.front() != platform::kPathSeparator && !(folder.size() > 1 && folder[1] == u':')) {
    // Relative to the folder the program runs in: "demo" given in /tmp/work becomes
    // /tmp/work/demo. The pieces are only joined, so a ".." in DIR stays in the path.
    folder = platform::CurrentDirectory() + platform::kPathSeparator + folder;
  }
  return folder;
}

void PrintLibrary(const Request& request, const WrittenLibrary& library) {
  std::cout << "edition:         " << (request.edition == Edition::Personal ? "Personal" : "Ent") << "\n"
            << "INI encoding:    " << (request.encoding == IniEncoding::Cp932 ? "cp932" : "UTF-16LE with BOM") << "\n"
            << "install folder:  " << platform::ToUtf8(library.installFolder) << "\n"
            << "settings file:   " << platform::ToUtf8(library.settingsFile) << "\n";
  for (std::size_t i = 0; i < library.rootFolders.size(); ++i) {
    std::cout << "root folder " << i + 1 << ":   " << platform::ToUtf8(library.rootFolders[i]) << "\n";
  }
  std::cout << "binders:         " << library.bindersWithSettings << " with settings, " << library.pageFiles
            << " page files\n\n";
}

// Returns false only when a registration was asked for and failed. Without --register it prints
// how to do it later and counts as success.
bool Register(const Request& request, const WrittenLibrary& library) {
  if (request.registerIt) {
    if (!RegisterLibrary(request.edition, library.installFolder)) {
      // The files are already written at this point, so the user gets the command for the one step
      // that is left, with the same edition and folder.
      std::cerr << "velmor-sample-library: cannot register the library; run instead:\n  "
                << platform::ToUtf8(RegistrationCommand(request.edition, library.installFolder)) << "\n";
      return false;
    }
    std::cout << "registered:      HKEY_LOCAL_MACHINE\\" << platform::ToUtf8(RegistrationKey(request.edition)) << "\n";
  } else {
#ifdef _WIN32
    std::cout << "to register it:\n  " << platform::ToUtf8(RegistrationCommand(request.edition, library.installFolder))
              << "\n";
#else
    std::cout << "to register it, run again with --register (writes the registry stand-in)\n";
#endif
  }
  return true;
}

// Prints a section to paste into the server's settings, for the Personal edition alone; for Ent it
// prints nothing.
void PrintLinkFolders(const Request& request, const WrittenLibrary& library) {
  if (request.edition != Edition::Personal) return;
  std::cout << "\nlink folders for Velmor.INI:\n  [LinkFolder]\n";
  // At most three folders are listed: with five root folders the output ends at LinkFolder3.
  for (std::size_t i = 0; i < library.rootFolders.size() && i < 3; ++i) {
    std::cout << "  LinkFolder" << i + 1 << "=" << platform::ToUtf8(library.rootFolders[i]) << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A Windows program run from a download folder must not pick up libraries
  // planted beside the files it works on.
  platform::RestrictLibrarySearch();
  CLI::App app("Writes a sample document library for the demo and for trying the server by hand.",
               "velmor-sample-library");
  tools::SetUpCommandLine(app);
  Request request;
  DescribeCommandLine(app, request);
  if (const std::optional<int> status = tools::ParseCommandLine(app, argc, argv)) return *status;
  // The IsMember checks let through two words for each option, so whatever is not the first word
  // is the second. A word added to a check without a branch here would silently become Ent or
  // Utf16LeBom.
  request.edition = request.editionWord == "personal" ? Edition::Personal : Edition::Ent;
  request.encoding = request.encodingWord == "cp932" ? IniEncoding::Cp932 : IniEncoding::Utf16LeBom;

  WrittenLibrary library;
  try {
    library =
        WriteLibrary(StandardLibrary(request.edition, request.encoding, request.binders), AbsoluteFolder(request.out));
  } catch (const SampleLibraryError& error) {
    std::cerr << "velmor-sample-library: " << error.what() << "\n";
    return 1;
  }
  PrintLibrary(request, library);
  // A failed registration gives exit status 1 with the library left on disk and its paths already
  // printed; the link folders are not shown then.
  if (!Register(request, library)) return 1;
  PrintLinkFolders(request, library);
  return 0;
}
