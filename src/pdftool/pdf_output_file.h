// A new PDF file written front to back: the header, numbered objects in any
// order, then the cross-reference table and the trailer. It knows the file's
// syntax, not what the objects mean.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::pdftool {

class PdfOutputFile {
 public:
  // Creates (or empties) the file; throws what qpdf throws when it cannot.
  explicit PdfOutputFile(const std::string& utf8Path);
  ~PdfOutputFile();
  PdfOutputFile(const PdfOutputFile&) = delete;
  PdfOutputFile& operator=(const PdfOutputFile&) = delete;

  // A number for an object that is written later. 0 is never given.
  int ReserveNumber();

  // Writes object `number` whole: body is what goes between "obj" and
  // "endobj" (for a stream, its dictionary and data, see WriteStream).
  void WriteObject(int number, std::string_view body);
  // Writes a stream object: its dictionary without /Length (and without the
  // closing ">>"), then /Length and the data as they are.
  void WriteStream(int number, std::string_view dictionaryWithoutEnd, std::string_view data);

  // Writes the cross-reference table and the trailer, puts the version (such
  // as "1.7", known only now) into the header, and closes the file. Every
  // reserved number must have been written. trailerEntries goes into the
  // trailer dictionary beside /Size. Throws std::runtime_error when the file
  // could not be written whole.
  void Finish(std::string_view trailerEntries, const std::string& version);

 private:
  void BeginObject(int number);
  void Append(std::string_view bytes);
  void Flush();

  std::FILE* file_ = nullptr;
  std::string buffer_;
  long long offset_ = 0;               // of the next byte appended
  std::vector<long long> offsets_{0};  // by object number; -1 until written
  bool failed_ = false;
};

}  // namespace velmor::pdftool
