#include "pdftool/pdf_output_file.h"

#include <stdexcept>

#include "pdftool/file_system.h"

namespace velmor::pdftool {
namespace {

// Objects are gathered in memory and handed to the C library in pieces of
// about this size.
constexpr std::size_t kFlushSize = 256 * 1024;

// The header's version is written when the file begins and set when it ends:
// one digit, a dot, one digit, after "%PDF-".
constexpr char kHeaderStart[] = "%PDF-";
constexpr std::size_t kVersionLength = 3;

}  // namespace

PdfOutputFile::PdfOutputFile(const std::string& utf8Path) {
  file_ = CreateNewFile(utf8Path);
  if (file_ == nullptr) throw std::runtime_error("cannot create " + utf8Path);
  buffer_.reserve(kFlushSize * 2);
  // The comment of bytes above 127 marks the file as binary for programs that
  // would otherwise treat it as text.
  Append(std::string(kHeaderStart) + "1.3\n%\xBF\xF7\xA2\xFE\n");
}

PdfOutputFile::~PdfOutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

int PdfOutputFile::ReserveNumber() {
  offsets_.push_back(-1);
  return static_cast<int>(offsets_.size() - 1);
}

void PdfOutputFile::BeginObject(int number) {
  if (number <= 0 || static_cast<std::size_t>(number) >= offsets_.size() || offsets_[number] != -1) {
    throw std::logic_error("object number not reserved, or written twice");
  }
  offsets_[number] = offset_;
  Append(std::to_string(number));
  Append(" 0 obj\n");
}

void PdfOutputFile::WriteObject(int number, std::string_view body) {
  BeginObject(number);
  Append(body);
  Append("\nendobj\n");
}

void PdfOutputFile::WriteStream(int number, std::string_view dictionaryWithoutEnd, std::string_view data) {
  BeginObject(number);
  Append(dictionaryWithoutEnd);
  Append(" /Length ");
  Append(std::to_string(data.size()));
  Append(" >>\nstream\n");
  Append(data);
  Append("\nendstream\nendobj\n");
}

void PdfOutputFile::Finish(std::string_view trailerEntries, const std::string& version) {
  if (version.size() != kVersionLength) throw std::logic_error("a PDF version is one digit, a dot, one digit");
  const long long xref = offset_;
  Append("xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n");
  char entry[32];
  for (std::size_t number = 1; number < offsets_.size(); ++number) {
    if (offsets_[number] < 0) throw std::logic_error("a reserved object was never written");
    // Each entry is exactly 20 bytes, its line end included.
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", offsets_[number]);
    Append(entry);
  }
  Append("trailer\n<< /Size " + std::to_string(offsets_.size()) + " ");
  Append(trailerEntries);
  Append(" >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  Flush();
  if (std::fseek(file_, static_cast<long>(std::size(kHeaderStart) - 1), SEEK_SET) != 0 ||
      std::fwrite(version.data(), 1, version.size(), file_) != version.size()) {
    failed_ = true;
  }
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0 || failed_) throw std::runtime_error("the output file could not be written");
}

void PdfOutputFile::Append(std::string_view bytes) {
  offset_ += static_cast<long long>(bytes.size());
  if (bytes.size() >= kFlushSize) {
    // Large stream data (page images) goes out without another copy.
    Flush();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    return;
  }
  buffer_.append(bytes);
  if (buffer_.size() >= kFlushSize) Flush();
}

void PdfOutputFile::Flush() {
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
  buffer_.clear();
}

}  // namespace velmor::pdftool
