// Merging the pages of several PDF files into one new file.
#pragma once

#include <string>
#include <vector>

namespace velmor::pdftool {

// Every page of every usable input, in order, into one PDF at outputPath.
// Inputs that cannot be read or are no usable PDF are left out (they are
// the pages that "LoadPDF" refuses). The output is written beside its final
// place and then put there in one step, so that the file at outputPath is
// always either the old one or the new one, whole. False, with the old file
// untouched, when no input gave a page or anything fails. Never throws.
bool CombineFiles(const std::vector<std::string>& utf8Inputs, const std::string& utf8Output);

}  // namespace velmor::pdftool
