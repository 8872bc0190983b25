// Small PDF files for tests, made and read back with qpdf: each page shows one
// text, so that the order of pages in a merged file can be checked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmor::test {

struct PdfPassword {
  std::string user;   // needed to open the file; empty: anyone may open it
  std::string owner;
};

// A PDF with one page per text, in order; no pages for an empty list.
void WritePdf(const std::filesystem::path& path, const std::vector<std::string>& pageTexts);
// The same, encrypted (AES-256) with these passwords.
void WriteEncryptedPdf(const std::filesystem::path& path, const std::vector<std::string>& pageTexts,
                       const PdfPassword& password);

// The text that each page shows, in page order. Throws when the file is no PDF.
std::vector<std::string> PageTexts(const std::filesystem::path& path);

// The file name for qpdf: UTF-8 on every platform.
std::string QpdfFileName(const std::filesystem::path& path);

}  // namespace velmor::test
