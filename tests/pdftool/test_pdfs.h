// Small PDF files for tests, made and read back with qpdf: each page shows one
// text, so that the order of pages in a merged file can be checked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmor::test {

struct PdfPassword {
  std::string user;  // needed to open the file; empty: anyone may open it
  std::string owner;
};

// A PDF with one page per text, in order; no pages for an empty list.
void WritePdf(const std::filesystem::path& path, const std::vector<std::string>& pageTexts);
// The same, encrypted (AES-256) with these passwords.
void WriteEncryptedPdf(const std::filesystem::path& path, const std::vector<std::string>& pageTexts,
                       const PdfPassword& password);

// The same, each page i (from 0) of n with three annotations, in this order:
// a web link to https://example.com/<text>, a link with /Dest to page
// (i + 1) % n and a link with a GoTo action to page (i + n - 1) % n; each
// annotation's /P is its page. Written with object and cross-reference
// streams, as newer producers write.
void WriteLinkedPdf(const std::filesystem::path& path, const std::vector<std::string>& pageTexts);
// The same, with the media box [0 0 300 400] and the font resources on the
// page tree node, which the pages inherit; the pages have neither.
void WriteInheritingPdf(const std::filesystem::path& path, const std::vector<std::string>& pageTexts);

// True when qpdf's own check (qpdf --check) finds no fault and no warning;
// otherwise its report is in *report.
bool PassesQpdfCheck(const std::filesystem::path& path, std::string* report);

// The text that each page shows, in page order. Throws when the file is no PDF.
std::vector<std::string> PageTexts(const std::filesystem::path& path);

// The file name for qpdf: UTF-8 on every platform.
std::string QpdfFileName(const std::filesystem::path& path);

}  // namespace velmor::test
