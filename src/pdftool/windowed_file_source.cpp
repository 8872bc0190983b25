#include "pdftool/windowed_file_source.h"

#include <algorithm>
#include <cstring>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QUtil.hh>

namespace velmor::pdftool {
namespace {

// Large enough to hold a page file's header, cross-reference table and small
// objects in one read; small enough to cost little per open file.
constexpr size_t kWindowSize = 32 * 1024;

}  // namespace

WindowedFileSource::WindowedFileSource(std::string utf8Path) : name_(std::move(utf8Path)) {
  file_ = QUtil::safe_fopen(name_.c_str(), "rb");  // UTF-8 names on Windows too
  // The window is the only buffer needed; the C library's own would copy
  // every byte once more.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  if (QUtil::seek(file_, 0, SEEK_END) == 0) size_ = QUtil::tell(file_);
  if (size_ < 0 || std::ferror(file_)) {
    std::fclose(file_);  // the constructor throws: no destructor will
    QUtil::throw_system_error("size of " + name_);
  }
  filePosition_ = size_;
}

WindowedFileSource::~WindowedFileSource() { std::fclose(file_); }

size_t WindowedFileSource::ReadFile(qpdf_offset_t offset, char* destination, size_t length) {
  if (filePosition_ != offset) {
    if (QUtil::seek(file_, offset, SEEK_SET) != 0) QUtil::throw_system_error("seek in " + name_);
    filePosition_ = offset;
  }
  const size_t got = std::fread(destination, 1, length, file_);
  if (got < length && std::ferror(file_)) {
    throw QPDFExc(qpdf_e_system, name_, "", offset, "read " + std::to_string(length) + " bytes");
  }
  filePosition_ += static_cast<qpdf_offset_t>(got);
  return got;
}

size_t WindowedFileSource::read(char* destination, size_t length) {
  if (position_ >= size_) {
    // As qpdf's own file source: a read at or past the end leaves the
    // position at the end.
    if (length > 0) position_ = size_;
    last_offset = size_;
    return 0;
  }
  last_offset = position_;
  size_t count = std::min(length, static_cast<size_t>(size_ - position_));
  if (count < kWindowSize) {
    const bool inWindow = position_ >= windowStart_ && position_ + static_cast<qpdf_offset_t>(count) <=
                                                           windowStart_ + static_cast<qpdf_offset_t>(windowLength_);
    if (!inWindow) {
      if (!window_) window_ = std::make_unique_for_overwrite<char[]>(kWindowSize);
      // qpdf begins at the end of the file (the trailer, the cross-reference
      // data) and works backwards as often as forwards: a window that ends at
      // the end of the file holds a small file whole, in one read.
      const auto window = static_cast<qpdf_offset_t>(kWindowSize);
      windowStart_ = std::max<qpdf_offset_t>(0, std::min(position_, size_ - window));
      windowLength_ = ReadFile(windowStart_, window_.get(), kWindowSize);
    }
    // A file that shrank since it was opened gives less.
    const auto offsetInWindow = static_cast<size_t>(position_ - windowStart_);
    count = std::min(count, windowLength_ - std::min(windowLength_, offsetInWindow));
    std::memcpy(destination, window_.get() + offsetInWindow, count);
  } else {
    count = ReadFile(position_, destination, count);
  }
  position_ += static_cast<qpdf_offset_t>(count);
  return count;
}

void WindowedFileSource::seek(qpdf_offset_t offset, int whence) {
  qpdf_offset_t target = offset;
  if (whence == SEEK_CUR) target += position_;
  if (whence == SEEK_END) target += size_;
  if (target < 0) {
    throw QPDFExc(qpdf_e_damaged_pdf, name_, "", position_, "seek before the beginning of the file");
  }
  position_ = target;
}

void WindowedFileSource::unreadCh(char) {
  if (position_ > 0) --position_;
}

// As qpdf's own file source: the offset of the next CR or LF, with the
// position after the whole run of CR and LF that starts there.
qpdf_offset_t WindowedFileSource::findAndSkipNextEOL() {
  char chunk[4096];
  for (;;) {
    const qpdf_offset_t start = tell();
    const size_t length = read(chunk, sizeof chunk);
    if (length == 0) return tell();
    const char* begin = chunk;
    const char* end = chunk + length;
    const char* eol = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
    if (eol == end) continue;
    const qpdf_offset_t result = start + (eol - begin);
    seek(result + 1, SEEK_SET);
    char c;
    while (read(&c, 1) == 1) {
      if (c != '\r' && c != '\n') {
        unreadCh(c);
        break;
      }
    }
    return result;
  }
}

}  // namespace velmor::pdftool
