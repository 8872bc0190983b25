// The export of a 300-page binder as the server runs it, with one or more PDF
// tool libraries taking turns in the same run (a newer build beside an older
// one, say), each measured two ways:
//   - "LoadPDF + FreePDF": the test of each page file, as the export makes it,
//     per page (the library loaded once, outside the timing);
//   - "export": ExportBinder from the request to the announcement: page
//     resolution, loading the library, the tests, the list file, the combine,
//     the pause after it, and the output's length read for "SENDPDF".
// The sample library's page files are those of the demo: one small page each,
// in folders with Japanese names (the narrow paths are code page 932).
//
// Usage: velmor_bench_export [--rounds N] [--pages N] LIBRARY...
// Prints medians over the rounds; each round runs every library once, in turn.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "export/pdf_tool_library.h"
#include "export/resolve_binder_pages.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "sample_library/sample_library.h"

namespace {

namespace fs = std::filesystem;
using namespace velmor;
using Clock = std::chrono::steady_clock;

// Takes the catalog replies and keeps nothing: only the catalog file counts.
class SilentSession final : public catalog::CatalogSession {
 public:
  explicit SilentSession(std::vector<std::u16string> linkFolders) : linkFolders_(std::move(linkFolders)) {}
  void Reply(int, const std::u16string&) override {}
  const std::vector<std::u16string>& LinkFolders() const override { return linkFolders_; }

 private:
  std::vector<std::u16string> linkFolders_;
};

fs::path FreshFolder(const std::string& stem) {
  std::random_device random;
  for (;;) {
    const fs::path path = fs::temp_directory_path() / (stem + "-" + std::to_string(random()));
    if (fs::create_directory(path)) return path;
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  std::vector<double> testPerPageMicroseconds;
  std::vector<double> exportMilliseconds;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  int pages = 300;
  std::vector<std::string> libraries;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--pages" && i + 1 < argc) {
      pages = std::atoi(argv[++i]);
    } else {
      libraries.push_back(fs::absolute(arg).string());
    }
  }
  if (libraries.empty() || rounds < 1 || pages < 1) {
    std::fprintf(stderr, "usage: velmor_bench_export [--rounds N] [--pages N] LIBRARY...\n");
    return 2;
  }

  const fs::path folder = FreshFolder("velmor-bench-export");
  // The registry stand-in of this run, where the scan finds the library.
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  const tools::sample_library::WrittenLibrary written = tools::sample_library::WriteLibrary(
      tools::sample_library::UniformLibrary(tools::sample_library::Edition::Personal,
                                            tools::sample_library::IniEncoding::Cp932, 1, 1, 1, 1, pages),
      (folder / "library").u16string());
  tools::sample_library::RegisterLibrary(tools::sample_library::Edition::Personal, written.installFolder);
  const std::u16string programFolder = (folder / "program").u16string() + platform::kPathSeparator;
  fs::create_directories(folder / "program");
  const std::u16string catalogName = u"bench.dat";
  SilentSession session(written.rootFolders);
  if (catalog::ScanCatalog(session, catalogName, app::PlacesIn(programFolder)) != catalog::ScanOutcome::Finished) {
    std::fprintf(stderr, "the catalog scan failed\n");
    return 1;
  }
  const std::optional<exporting::BinderPages> binder =
      exporting::ResolveBinderPages(app::PlacesIn(programFolder), catalogName, 0);
  if (!binder || binder->pages.size() != static_cast<std::size_t>(pages)) {
    std::fprintf(stderr, "the binder does not have its %d pages\n", pages);
    return 1;
  }
  std::vector<std::string> narrowPages;
  for (const exporting::PageSource& page : binder->pages) narrowPages.push_back(platform::WideToAnsi(page.path).bytes);

  std::vector<Figures> figures(libraries.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t l = 0; l < libraries.size(); ++l) {
      const std::u16string path = platform::FromUtf8(libraries[l]);
      {
        std::unique_ptr<exporting::PdfToolLibrary> library = exporting::PdfToolLibrary::Load(path);
        if (!library) {
          std::fprintf(stderr, "cannot load %s\n", libraries[l].c_str());
          return 1;
        }
        const Clock::time_point start = Clock::now();
        for (const std::string& page : narrowPages) {
          const std::int32_t handle = library->LoadPDF(page.c_str());
          if (handle <= 0) {
            std::fprintf(stderr, "%s refused %s\n", libraries[l].c_str(), page.c_str());
            return 1;
          }
          library->FreePDF(handle);
        }
        figures[l].testPerPageMicroseconds.push_back(MillisecondsSince(start) * 1000.0 / pages);
      }

      const Clock::time_point start = Clock::now();
      app::Places places = app::PlacesIn(programFolder);
      places.pdfToolLibrary = path;  // the library under measurement
      const std::u16string output = exporting::ExportBinder(places, {catalogName}, 0).path;
      std::error_code error;
      const auto length = output.empty() ? 0 : fs::file_size(fs::path(output), error);  // "SENDPDF%ld"
      figures[l].exportMilliseconds.push_back(MillisecondsSince(start));
      if (output.empty() || error || length == 0) {
        std::fprintf(stderr, "the export with %s failed\n", libraries[l].c_str());
        return 1;
      }
    }
  }

  std::printf("%d-page binder, median of %d rounds (the export includes its fixed 100 ms pause)\n", pages, rounds);
  std::printf("%-60s %22s %12s\n", "library", "LoadPDF+FreePDF us/page", "export ms");
  for (std::size_t l = 0; l < libraries.size(); ++l) {
    std::printf("%-60s %22.1f %12.1f\n", libraries[l].c_str(), Median(figures[l].testPerPageMicroseconds),
                Median(figures[l].exportMilliseconds));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
