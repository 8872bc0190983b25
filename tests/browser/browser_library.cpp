// velmor_browser_library: writes the library that the browser walk goes
// through, registers it, writes the server's Velmor.INI into the program
// folder, and prints on standard output what a person should find there, as
// JSON: every root, archive, cabinet and binder as the pages name them, each
// binder's title, page count and the text of each of its pages in order.
//
// Every page PDF shows one line of text, "binder <name> page <n>" (see
// PageText), so a downloaded binder tells its pages apart and names the
// binder they came from.
//
// Plans:
//   walk     a regular library: two roots, Japanese and Latin names, a binder
//            listed with the "Ex" prefix, titles that differ from the names
//            and one binder without a title.
//   hostile  names and titles made of markup, entities and encoded dots, as
//            far as a folder name allows them (no "/", "\" or ":"). Folder
//            names like these exist on POSIX only.
//   reader   what a catalog reader pages through: a cabinet of more than two
//            pages of binders (one of them without pages), one of exactly a
//            page, a small one, an empty one, and a binder name that two
//            cabinets share. Japanese names, "&" and "'": valid on Windows.
//   awkward  names that XML and the INI files make hard: markup, quotes,
//            "]]>", control characters (TAB, U+0001, BEL, ESC, DEL) and
//            Japanese, in a cabinet of more than a page. Every character is
//            one of code page 932, in which the page files' paths go to the
//            PDF library. The index files are UTF-16; the folders of such
//            names exist on POSIX only.
//
// --grown writes the plan's library with binders added: at the front and the
// end of a cabinet, one more in a cabinet of a full page, and a new cabinet
// and archive. Written over the first state, it is what the library
// application leaves after a user has filed more binders.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "app/settings_store.h"
#include "catalog/library_location.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "sample_library/sample_library.h"
#include "tools/command_line.h"

namespace {

using namespace velmor;
using namespace velmor::tools::sample_library;

struct Request {
  std::string plan = "walk";
  std::string programFolder;
  std::string libraryFolder;
  long port = 0;
  std::string password;
  bool unregister = false;
  bool grown = false;
};

// Pages 1..count, each in its own numbered file.
std::vector<PagePlan> Pages(int count) {
  std::vector<PagePlan> pages;
  for (int n = 1; n <= count; ++n) {
    PagePlan page;
    page.filePageId = n;
    pages.push_back(page);
  }
  return pages;
}

BinderPlan Binder(std::u16string listedName, std::u16string title, int pages, int position) {
  BinderPlan binder;
  binder.listedName = std::move(listedName);
  binder.title = std::move(title);
  binder.labelType = 1;
  binder.backColor = 3;
  binder.position = platform::ToU16(static_cast<long long>(position));
  binder.pages = Pages(pages);
  return binder;
}

CabinetPlan Cabinet(std::u16string name, std::vector<BinderPlan> binders) {
  CabinetPlan cabinet;
  cabinet.name = std::move(name);
  cabinet.binders = std::move(binders);
  return cabinet;
}

ArchivePlan Archive(std::u16string name, std::vector<CabinetPlan> cabinets) {
  ArchivePlan archive;
  archive.name = std::move(name);
  archive.cabinets = std::move(cabinets);
  return archive;
}

RootPlan Root(std::u16string folderName, std::vector<ArchivePlan> archives) {
  RootPlan root;
  root.folderName = std::move(folderName);
  root.archives = std::move(archives);
  return root;
}

LibraryPlan WalkPlan() {
  LibraryPlan plan;
  plan.roots.push_back(Root(
      u"walk-root-1", {Archive(u"2026年度", {Cabinet(u"総務", {Binder(u"議事録 2026", u"議事録 2026年 定例会", 3, 0),
                                                               Binder(u"Budget", u"予算 Budget draft", 2, 1),
                                                               Binder(u"ExDiary", u"日誌（接頭辞つき）", 1, 2),
                                                               Binder(u"Memo 2026", u"", 2, 3)}),
                                             Cabinet(u"営業", {Binder(u"顧客リスト", u"顧客リスト 東日本", 4, 0)})}),
                       Archive(u"Archive B", {Cabinet(u"Misc", {Binder(u"notes", u"Meeting notes", 1, 0)})})}));
  plan.roots.push_back(
      Root(u"walk-root-2", {Archive(u"書庫", {Cabinet(u"契約書", {Binder(u"契約01", u"契約 01", 2, 0)})})}));
  return plan;
}

LibraryPlan HostilePlan() {
  LibraryPlan plan;
  plan.roots.push_back(
      Root(u"<svg onload=alert(5)>",
           {Archive(u"\"'><img src=x onerror=alert(2)>",
                    {Cabinet(u"&amp; & <b>",
                             {Binder(u"<script>alert(1)", u"<script>alert(1)</script>", 2, 0),
                              Binder(u"\"'><img src=x onerror=alert(2)>", u"\"'><img src=x onerror=alert(2)>", 1, 1),
                              Binder(u"&amp; & <b>", u"&lt;b&gt; &amp; <b>bold", 1, 2)}),
                     Cabinet(u"%2e%2e%2f 資料 <script>alert(3)",
                             {Binder(u"%2e%2e%2f", u"../%2e%2e%2f..\\x", 2, 0),
                              Binder(u"日本語 <i>バインダー", u"日本語の<i>題名</i> &amp;", 3, 1)})})}));
  return plan;
}

// Binders named stem + a three-digit number from first on, of one to three pages.
std::vector<BinderPlan> Numbered(std::u16string_view stem, int first, int count) {
  std::vector<BinderPlan> binders;
  for (int n = first; n < first + count; ++n) {
    const std::u16string name = std::u16string(stem) + platform::FormatZeroPadded(n, 3);
    binders.push_back(Binder(name, u"題 " + name, 1 + n % 3, n - first));
  }
  return binders;
}

// Renumbers the cabinet's position list in its order.
void Reposition(CabinetPlan& cabinet) {
  for (std::size_t i = 0; i < cabinet.binders.size(); ++i) {
    cabinet.binders[i].position = platform::ToU16(static_cast<long long>(i));
  }
}

LibraryPlan ReaderPlan(bool grown) {
  // Four kinds of names in turn, one of them listed with the "Ex" prefix;
  // binder 38 has a settings file but no page, and no entry in a feed.
  CabinetPlan many = Cabinet(u"報告書 一覧", {});
  for (int n = 1; n <= 101; ++n) {
    static const std::u16string_view kStems[] = {u"報告書 ", u"Q&A ", u"O'Brien ", u"ExSpecial "};
    const std::u16string name = std::u16string(kStems[n % 4]) + platform::FormatZeroPadded(n, 3);
    many.binders.push_back(Binder(name, u"題 " + name, 1 + n % 3, 0));
    if (n == 37) many.binders.push_back(Binder(u"ページなし", u"ページのないバインダー", 0, 0));
  }
  Reposition(many);
  CabinetPlan onePage = Cabinet(u"ちょうど50", Numbered(u"綴り ", 1, 50));
  CabinetPlan small = Cabinet(u"小箱", {Binder(u"契約01", u"小箱の契約", 2, 0), Binder(u"Memo & Notes", u"", 1, 1),
                                        Binder(u"見積's", u"見積もり", 3, 2)});
  CabinetPlan empty = Cabinet(u"空", {});
  ArchivePlan second = Archive(
      u"Archive B", {Cabinet(u"Misc", {Binder(u"notes", u"Meeting notes", 1, 0), Binder(u"日誌", u"業務日誌", 2, 1)})});
  RootPlan secondRoot =
      Root(u"reader-root-2", {Archive(u"書庫", {Cabinet(u"契約", {Binder(u"契約01", u"契約 01", 2, 0)})})});
  if (grown) {
    small.binders.insert(small.binders.begin(), Binder(u"新着 先頭", u"", 1, 0));
    small.binders.push_back(Binder(u"新着 末尾", u"", 2, 0));
    Reposition(small);
    onePage.binders.push_back(Numbered(u"綴り ", 51, 1).front());
    Reposition(onePage);
    second.cabinets.push_back(Cabinet(u"新しい棚", {Binder(u"新規 01", u"", 1, 0)}));
    secondRoot.archives.push_back(Archive(u"増築", {Cabinet(u"棚", {Binder(u"増築の記録", u"", 2, 0)})}));
  }
  LibraryPlan plan;
  plan.roots.push_back(Root(u"reader-root-1", {Archive(u"2026年度 & 記録", {many, onePage, small, empty}), second}));
  plan.roots.push_back(secondRoot);
  return plan;
}

LibraryPlan AwkwardPlan(bool grown) {
  CabinetPlan marked =
      Cabinet(u"Tab\there & <c>",
              {Binder(u"ctl\x01"
                      u"bin & <b>",
                      u"制御\x01文字", 1, 0),
               Binder(u"quote \"dq\" 'sq'", u"引用符", 2, 1), Binder(u"日本語 <資料> & 書類", u"日本語の題", 1, 2),
               Binder(u"]]> cdata end", u"", 1, 3), Binder(u"del\x7f esc\x1b x", u"", 1, 4),
               Binder(u"半角ｶﾅ ＆ 全角＜＞", u"", 2, 5), Binder(u"&amp; &#x41; literal", u"", 1, 6)});
  CabinetPlan escape = Cabinet(u"esc\x1b[31m 赤", {Binder(u"bell\x07 & tab\tname", u"", 1, 0)});
  CabinetPlan many = Cabinet(u"<棚> & \"多い\"", {});
  for (int n = 1; n <= 53; ++n) {
    const std::u16string number = platform::FormatZeroPadded(n, 2);
    many.binders.push_back(Binder(u"<" + number + u"> & \"x\"\t'y'", u"", 1 + n % 2, n - 1));
  }
  ArchivePlan marks = Archive(u"A&B <記録> \"q\" 'x'", {marked, escape});
  if (grown) {
    marked.binders.insert(marked.binders.begin(), Binder(u"新着 <&> \x02", u"", 1, 0));
    Reposition(marked);
    marks.cabinets.front() = marked;
  }
  LibraryPlan plan;
  plan.encoding = IniEncoding::Utf16LeBom;
  plan.roots.push_back(Root(u"awkward-root", {marks, Archive(u"日本語 & 'アーカイブ'", {many})}));
  return plan;
}

// JSON's string syntax; the text is UTF-8 already.
std::string Json(std::u16string_view text) {
  const std::string utf8 = platform::ToUtf8(std::u16string(text));
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Json(std::string_view ascii) { return Json(platform::FromUtf8(std::string(ascii))); }

template <typename T, typename F>
std::string JsonList(const std::vector<T>& items, F item) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += item(items[i], i);
  }
  return out + "]";
}

// What the pages show of the library. A root is named as the catalog
// announces a link folder: by its place in the list.
std::string Describe(const Request& request, const LibraryPlan& plan, const WrittenLibrary& library) {
  std::string out = "{\"plan\":" + Json(request.plan);
  out += ",\"port\":" + std::to_string(request.port);
  out += ",\"password\":" + Json(request.password);
  out += ",\"installFolder\":" + Json(library.installFolder);
  out += ",\"roots\":" + JsonList(plan.roots, [&](const RootPlan& root, std::size_t r) {
           std::string item = "{\"name\":" + Json(std::u16string(catalog::kPersonalRootName) +
                                                  platform::ToU16(static_cast<long long>(r + 1)));
           item += ",\"folder\":" + Json(library.rootFolders[r]);
           item += ",\"archives\":" + JsonList(root.archives, [](const ArchivePlan& archive, std::size_t) {
                     std::string a = "{\"name\":" + Json(archive.name);
                     a += ",\"cabinets\":" + JsonList(archive.cabinets, [](const CabinetPlan& cabinet, std::size_t) {
                            std::string c = "{\"name\":" + Json(cabinet.name);
                            c += ",\"binders\":" + JsonList(cabinet.binders, [](const BinderPlan& binder, std::size_t) {
                                   std::vector<std::string> texts;
                                   for (std::size_t p = 0; p < binder.pages.size(); ++p) {
                                     texts.push_back(PageText(binder.FolderName(), static_cast<int>(p + 1)));
                                   }
                                   std::string b = "{\"name\":" + Json(binder.listedName);
                                   b += ",\"folderName\":" + Json(binder.FolderName());
                                   b += ",\"title\":" + Json(binder.title);
                                   b += ",\"pageCount\":" + std::to_string(binder.pages.size());
                                   b += ",\"pages\":" + JsonList(texts, [](const std::string& text, std::size_t) {
                                          return Json(text);
                                        });
                                   return b + "}";
                                 });
                            return c + "}";
                          });
                     return a + "}";
                   });
           return item + "}";
         });
  return out + "}\n";
}

// Arguments as given: UTF-8 on POSIX, the wide command line on Windows (the
// ANSI code page cannot hold every folder name).
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; i < count; ++i) {
    args.push_back(platform::ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wide[i]))));
  }
  LocalFree(wide);
#else
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  return args;
}

std::u16string Absolute(const std::string& folder) {
  std::u16string path = platform::FromUtf8(folder);
  const bool absolute = path.starts_with(u"/") || path.starts_with(u"\\") || (path.size() > 1 && path[1] == u':');
  if (!absolute) path = platform::CurrentDirectory() + platform::kPathSeparator + path;
  while (path.size() > 1 && path.back() == platform::kPathSeparator) path.pop_back();
  return path;
}

bool Register(const WrittenLibrary& library) {
  if (RegisterLibrary(Edition::Personal, library.installFolder)) return true;
#ifdef _WIN32
  // The key under the local-machine hive is made the way a user would make
  // it; its output would spoil the description on standard output.
  const std::u16string command =
      u"\"" + RegistrationCommand(Edition::Personal, library.installFolder) + u" >NUL 2>&1\"";
  return _wsystem(reinterpret_cast<const wchar_t*>(command.c_str())) == 0;
#else
  return false;
#endif
}

int Unregister() {
#ifdef _WIN32
  const std::u16string command = u"\"reg delete \"HKLM\\" + RegistrationKey(Edition::Personal) + u"\" /f >NUL 2>&1\"";
  return _wsystem(reinterpret_cast<const wchar_t*>(command.c_str())) == 0 ? 0 : 1;
#else
  std::cerr << "velmor_browser_library: on POSIX the registration lives in $XDG_CONFIG_HOME; remove that folder\n";
  return 2;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Writes the library of the browser walk and describes it as JSON.", "velmor_browser_library");
  tools::SetUpCommandLine(app);
  Request request;
  app.add_option("--plan", request.plan, "which library")
      ->check(CLI::IsMember({"walk", "hostile", "reader", "awkward"}));
  app.add_flag("--grown", request.grown, "write the library with binders added (reader and awkward)");
  app.add_option("--program-folder", request.programFolder, "where the server runs; Velmor.INI goes there");
  app.add_option("--library", request.libraryFolder, "where the library goes (default: beside the program folder)");
  app.add_option("--port", request.port, "the server's port")->check(CLI::Range(1, 65535));
  app.add_option("--password", request.password, "the server's password (default: none)");
  app.add_flag("--unregister", request.unregister,
               "remove the library's registration instead (Windows: the registry is the system's, shared by the "
               "tests of one wine prefix)");
  const std::vector<std::string> args = Arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& arg : args) pointers.push_back(arg.c_str());
  if (const std::optional<int> status =
          tools::ParseCommandLine(app, static_cast<int>(pointers.size()), pointers.data())) {
    return *status;
  }
  if (request.unregister) return Unregister();
  if (request.programFolder.empty() || request.port == 0) {
    std::cerr << "velmor_browser_library: --program-folder and --port are required\n";
    return 2;
  }
#ifdef _WIN32
  if (request.plan == "hostile" || request.plan == "awkward") {
    std::cerr << "velmor_browser_library: the " << request.plan << " names are no valid Windows folder names\n";
    return 2;
  }
#endif

  const std::u16string programFolder = Absolute(request.programFolder);
  const std::u16string libraryFolder =
      request.libraryFolder.empty()
          ? programFolder.substr(0, programFolder.find_last_of(platform::kPathSeparator) + 1) + u"library"
          : Absolute(request.libraryFolder);
  const LibraryPlan plan = request.plan == "walk"      ? WalkPlan()
                           : request.plan == "hostile" ? HostilePlan()
                           : request.plan == "reader"  ? ReaderPlan(request.grown)
                                                       : AwkwardPlan(request.grown);
  WrittenLibrary library;
  try {
    library = WriteLibrary(plan, libraryFolder);
  } catch (const SampleLibraryError& error) {
    std::cerr << "velmor_browser_library: " << error.what() << "\n";
    return 1;
  }
  if (library.rootFolders.size() != plan.roots.size() || library.rootFolders.size() > 3) {
    std::cerr << "velmor_browser_library: the plan's roots do not fit the link folders\n";
    return 1;
  }
  if (!Register(library)) {
    std::cerr << "velmor_browser_library: cannot register the library\n";
    return 1;
  }

  const app::SettingsStore settings(programFolder + platform::kPathSeparator + u"Velmor.INI");
  for (std::size_t i = 0; i < app::kLinkFolderKeys.size(); ++i) {
    settings.WriteProfileText(app::kSectionLinkFolder, app::kLinkFolderKeys[i],
                              i < library.rootFolders.size() ? library.rootFolders[i] : u"");
  }
  settings.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, platform::FromUtf8(request.password));
  settings.WriteProfileText(app::kSectionNetwork, app::kKeyPortNo,
                            platform::ToU16(static_cast<long long>(request.port)));
  if (settings.ReadProfileText(app::kSectionNetwork, app::kKeyPortNo) !=
      platform::ToU16(static_cast<long long>(request.port))) {
    std::cerr << "velmor_browser_library: cannot write Velmor.INI in the program folder\n";
    return 1;
  }
  std::cout << Describe(request, plan, library) << std::flush;
  return 0;
}
