/*
 * Splits the text at each LF and copies the non-empty lines out of the view.
 */
#include "pdftool/list_file.h"

namespace velmor::pdftool {

std::vector<std::u16string> ListedPaths(std::u16string_view text) {
  std::vector<std::u16string> paths;
  while (!text.empty()) {
    const std::size_t end = text.find(u'\n');
    std::u16string_view line = text.substr(0, end);
    text = end == std::u16string_view::npos ? std::u16string_view() : text.substr(end + 1);
    // The CR goes first, so a line holding nothing else is skipped.
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (!line.empty()) paths.emplace_back(line);
  }
  return paths;
}

}  // namespace velmor::pdftool
