// Feeds mutated PDF files to the library's LoadPDF, the way an export tests
// each page file: the bytes are written to a file, LoadPDF opens it through
// the windowed file source and checks it, and a handle it gives is released
// with FreePDF. Besides never crashing, the answer must be one of the three
// that callers know; a file that is there and readable is never reported as
// unreadable; a handle is released exactly once.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "pdftool/pdftool_entry_points.h"

extern "C" std::int32_t LoadPDF(const char* path);
extern "C" std::int32_t FreePDF(std::int32_t handle);

namespace {

[[noreturn]] void Fail(const char* what, std::int32_t value) {
  std::fprintf(stderr, "load_pdf fuzz: %s (%d)\n", what, static_cast<int>(value));
  std::abort();
}

// One file, written anew for every input, in a folder removed at the end.
struct InputFile {
  InputFile() {
    folder = (std::filesystem::temp_directory_path() / "velmor-load-pdf-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    path = folder + "/page.pdf";
  }
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputFile input;
  std::FILE* file = std::fopen(input.path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if ((size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) std::abort();

  const std::int32_t handle = LoadPDF(input.path.c_str());
  if (handle == velmor::pdftool::kCannotRead) Fail("a readable file was reported as unreadable", handle);
  if (handle == 0 || handle < velmor::pdftool::kNotUsable) Fail("an answer that no caller knows", handle);
  if (handle > 0) {
    if (FreePDF(handle) != 1) Fail("a handle that LoadPDF gave was not released", handle);
    if (FreePDF(handle) != 0) Fail("a handle was released twice", handle);
  }
  return 0;
}
