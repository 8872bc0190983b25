// The list file that names the files to merge: one path per line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor::pdftool {

// The paths of the list, in order. Lines end with CR LF; a lone LF ends a
// line too, and the last line counts without a line end. Empty lines are
// skipped.
std::vector<std::u16string> ListedPaths(std::u16string_view text);

}  // namespace velmor::pdftool
