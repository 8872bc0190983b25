// A library of one binder whose PDF is as large as asked, for timing
// downloads (bench/client/run.sh, bench/web/run.sh): the sample library's
// layout with one page, whose file carries an image of random grey levels as
// large as asked. One page keeps the server's export short and steady beside
// the transfer, which is what is timed. With PAGES, the size is shared out
// over that many pages, each with an image of its own.
// The library is registered as the Ent edition in the registry stand-in of
// $XDG_CONFIG_HOME.
//
//   velmor_bench_client_library OUT_DIR [MEGABYTES [PAGES]]   (default 4 1)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"
#include "sample_library/sample_library.h"

namespace {

namespace fs = std::filesystem;
using namespace velmor;

// The image's rows: 1,024 grey levels each.
constexpr std::size_t kImageWidth = 1024;

// A one-page PDF that shows the text above an image of random grey levels.
std::string PageWithImage(const std::string& text, std::size_t rows, unsigned seed) {
  std::mt19937 random(seed);
  std::string image(kImageWidth * rows, '\0');
  for (char& level : image) level = static_cast<char>(random() & 0xFF);
  const std::string content = "q 400 0 0 400 10 150 cm /Im1 Do Q BT /F1 18 Tf 36 80 Td (" + text + ") Tj ET\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Resources << /Font << /F1 4 0 R >> /XObject << /Im1 6 "
      "0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(kImageWidth) + " /Height " + std::to_string(rows) +
          " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " + std::to_string(image.size()) + " >>\nstream\n" +
          image + "\nendstream",
  };
  return tools::sample_library::PdfFile(objects);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: velmor_bench_client_library OUT_DIR [MEGABYTES [PAGES]]\n");
    return 2;
  }
  const double megabytes = argc >= 3 ? std::atof(argv[2]) : 4.0;
  const int pages = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 1;
  const auto rows = static_cast<std::size_t>(std::max(1.0, megabytes * 1e6 / kImageWidth / pages));
  const fs::path out = fs::absolute(argv[1]);
  try {
    const tools::sample_library::WrittenLibrary written = tools::sample_library::WriteLibrary(
        tools::sample_library::UniformLibrary(tools::sample_library::Edition::Ent,
                                              tools::sample_library::IniEncoding::Cp932, 1, 1, 1, 1, pages),
        out.u16string());
    if (!tools::sample_library::RegisterLibrary(tools::sample_library::Edition::Ent, written.installFolder)) {
      std::fprintf(stderr, "cannot register the library\n");
      return 1;
    }
    // The binder's page files, each image of its own random levels.
    unsigned seed = 20240531;
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(platform::ToUtf8(written.rootFolders.front())))) {
      if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
      std::ofstream file(entry.path(), std::ios::binary | std::ios::trunc);
      file << PageWithImage("big binder", rows, seed++);
      if (!file) {
        std::fprintf(stderr, "cannot write %s\n", entry.path().c_str());
        return 1;
      }
    }
    std::printf("one binder of %d page(s), each with an image of %zu bytes\n", pages, kImageWidth * rows);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
