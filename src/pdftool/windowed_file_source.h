// A PDF file as qpdf reads it, with the position kept here rather than asked
// of the C library. qpdf asks for the position before nearly every read and
// seeks often; with its own file source each of those is a system call,
// which made them most of the time a merge took. Here small reads are served
// from one window of the file, and large ones go straight to the caller.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <qpdf/InputSource.hh>

namespace velmor::pdftool {

class WindowedFileSource final : public InputSource {
 public:
  // Opens the file at once; throws QPDFSystemError, as qpdf's own file source
  // does, when it cannot be opened.
  explicit WindowedFileSource(std::string utf8Path);
  ~WindowedFileSource() override;
  WindowedFileSource(const WindowedFileSource&) = delete;
  WindowedFileSource& operator=(const WindowedFileSource&) = delete;

  qpdf_offset_t findAndSkipNextEOL() override;
  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return position_; }
  void seek(qpdf_offset_t offset, int whence) override;
  void rewind() override { position_ = 0; }
  size_t read(char* destination, size_t length) override;
  void unreadCh(char ch) override;

 private:
  // Reads from the file itself; throws on a read error.
  size_t ReadFile(qpdf_offset_t offset, char* destination, size_t length);

  std::string name_;
  std::FILE* file_ = nullptr;
  qpdf_offset_t size_ = -1;
  qpdf_offset_t position_ = 0;       // what tell() reports
  qpdf_offset_t filePosition_ = -1;  // where the C library's position is
  std::unique_ptr<char[]> window_;   // allocated at the first small read, never cleared
  qpdf_offset_t windowStart_ = 0;
  size_t windowLength_ = 0;
};

}  // namespace velmor::pdftool
