// Calls CombinePDFEx of a PDF tool library as the program does: loaded at run
// time, with a list file and an output path.
//
// Usage: combine_driver LIBRARY LIST OUTPUT      (exit status 0 when it returned 1)
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

using CombinePdfEx = std::int32_t (*)(const char*, const char*, std::int32_t, std::int32_t);

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: combine_driver LIBRARY LIST OUTPUT\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "combine_driver: %s\n", dlerror());
    return 2;
  }
  const auto combine = reinterpret_cast<CombinePdfEx>(dlsym(library, "CombinePDFEx"));
  if (combine == nullptr) {
    std::fprintf(stderr, "combine_driver: no CombinePDFEx\n");
    return 2;
  }
  const int result = combine(argv[2], argv[3], 0, 0);
  dlclose(library);
  return result == 1 ? 0 : 1;
}
