// Feeds arbitrary bytes to the list file reader of CombinePDFEx, the way the
// library reads a list: code page 932 text split into paths, each turned into
// the UTF-8 name that qpdf opens. Besides never crashing, the paths must be
// exactly the list's non-empty lines: no line feed survives inside a path, and
// writing them out as a list again reads back the same paths (a path may end
// in a carriage return: "x\r\r\n" is the line of the path "x\r").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pdftool/list_file.h"
#include "platform/codepage.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string text = velmor::platform::Cp932ToWide(bytes);
  const auto paths = velmor::pdftool::ListedPaths(text);

  std::u16string written;
  for (const std::u16string& path : paths) {
    if (path.empty() || path.find(u'\n') != std::u16string::npos) std::abort();
    (void)velmor::platform::ToUtf8(path);
    written += path + u"\r\n";
  }
  if (velmor::pdftool::ListedPaths(written) != paths) std::abort();
  return 0;
}
