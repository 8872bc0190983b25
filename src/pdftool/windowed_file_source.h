// A PDF file as qpdf reads it, with the position kept here rather than asked
// of the C library. qpdf asks for the position before nearly every read and
// seeks often; with its own file source each of those is a system call,
// which made them most of the time a merge took. Here small reads are served
// from one window of the file, and large ones go straight to the caller.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <qpdf/InputSource.hh>

namespace pdftool {

class WindowedFileSource final : public InputSource {
 public:
  // Opens the file at once; throws QPDFSystemError, as qpdf's own file source
  // does, when it cannot be opened.
  explicit WindowedFileSource(std::string utf8Path);
  ~WindowedFileSource() override;
  WindowedFileSource(const WindowedFileSource&) = delete;
  WindowedFileSource& operator=(const WindowedFileSource&) = delete;

  // The objects are parsed: what is still read is stream data, once and in
  // large pieces, so the window goes. Unless keepOpen, the file is from now
  // on open only during each read, for merges of more files than a process
  // may hold open.
  void EndParsing(bool keepOpen);

  qpdf_offset_t findAndSkipNextEOL() override;
  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return position_; }
  void seek(qpdf_offset_t offset, int whence) override;
  void rewind() override { position_ = 0; }
  size_t read(char* buffer, size_t length) override;
  void unreadCh(char ch) override;

 private:
  void Open();
  void Close();
  // Reads from the file itself; throws on a read error.
  size_t ReadFile(qpdf_offset_t offset, char* buffer, size_t length);

  std::string name_;
  std::FILE* file_ = nullptr;
  qpdf_offset_t size_ = -1;
  qpdf_offset_t position_ = 0;      // what tell() reports
  qpdf_offset_t filePosition_ = -1; // where the C library's position is, -1 unknown
  std::vector<char> window_;
  qpdf_offset_t windowStart_ = 0;
  size_t windowLength_ = 0;
  bool parsing_ = true;
  bool keepOpen_ = true;
};

}  // namespace pdftool
