// A library of many binders for timing the browser pages (bench/web/run.sh):
// one root holding ARCHIVES archives of CABINETS cabinets of BINDERS binders
// each, every binder of one small page. Names and titles follow the sample
// library's uniform layout: archive "書庫NN", cabinet "棚NN", binder
// "バインダNNN" titled "題" + root, archive, cabinet and binder numbers
// ("題010105042"). The default is 4 x 25 x 100 = 10,000 binders: an
// archive's cabinet list is read up to 200 characters, as the library
// application reads it, which is 50 names of this layout.
// The library is registered as the Ent edition in the registry stand-in of
// $XDG_CONFIG_HOME.
//
//   velmor_bench_web_library OUT_DIR [ARCHIVES [CABINETS [BINDERS]]]   (default 4 25 100)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "sample_library/sample_library.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: velmor_bench_web_library OUT_DIR [ARCHIVES [CABINETS [BINDERS]]]\n");
    return 2;
  }
  const int archives = argc >= 3 ? std::atoi(argv[2]) : 4;
  const int cabinets = argc >= 4 ? std::atoi(argv[3]) : 25;
  const int binders = argc >= 5 ? std::atoi(argv[4]) : 100;
  if (archives < 1 || cabinets < 1 || binders < 1) {
    std::fprintf(stderr, "ARCHIVES, CABINETS and BINDERS are 1 or more\n");
    return 2;
  }
  namespace library = velmor::tools::sample_library;
  try {
    const library::WrittenLibrary written = library::WriteLibrary(
        library::UniformLibrary(library::Edition::Ent, library::IniEncoding::Cp932, 1, archives, cabinets, binders, 1),
        std::filesystem::absolute(argv[1]).u16string());
    if (!library::RegisterLibrary(library::Edition::Ent, written.installFolder)) {
      std::fprintf(stderr, "cannot register the library\n");
      return 1;
    }
    std::printf("%d archives of %d cabinets of %d binders: %d binders, %d page files\n", archives, cabinets, binders,
                written.bindersWithSettings, written.pageFiles);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
