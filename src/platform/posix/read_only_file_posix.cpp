#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/file_helpers.h"
#include "platform/posix/unique_fd.h"
#include "platform/read_only_file.h"

namespace velmor::platform {
namespace {

class PosixFile final : public ReadOnlyFile {
 public:
  explicit PosixFile(posix::UniqueFd fd) : fd_(std::move(fd)) {}

  std::optional<std::int64_t> Size() const override {
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
  }

  std::optional<std::size_t> Read(void* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_.Get(), buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::nullopt;
    }
  }

  std::optional<std::size_t> ReadAt(std::int64_t offset, void* buffer, std::size_t size) override {
    if (offset < 0) return std::nullopt;
    for (;;) {
      const ssize_t n = ::pread(fd_.Get(), buffer, size, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::nullopt;
    }
  }

 private:
  posix::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::u16string& path) {
  if (path.find(u'\0') != std::u16string::npos) return nullptr;
  // Opened without waiting: a FIFO put in the file's place would otherwise
  // hold the thread until a writer came. Only a regular file is kept, and it
  // is then read in the ordinary, blocking way.
  posix::UniqueFd fd(::open(posix::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) return nullptr;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
  return std::make_unique<PosixFile>(std::move(fd));
}

}  // namespace velmor::platform
