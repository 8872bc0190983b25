#include <windows.h>

#include <utility>

#include "platform/read_only_file.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace velmor::platform {
namespace {

class Win32File final : public ReadOnlyFile {
 public:
  explicit Win32File(UniqueHandle handle) : handle_(std::move(handle)) {}

  std::optional<std::int64_t> Size() const override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_.Get(), &size)) return std::nullopt;
    return static_cast<std::int64_t>(size.QuadPart);
  }

  std::optional<std::size_t> Read(void* buffer, std::size_t size) override {
    DWORD read = 0;
    if (!ReadFile(handle_.Get(), buffer, static_cast<DWORD>(size), &read, nullptr)) return std::nullopt;
    return static_cast<std::size_t>(read);
  }

  std::optional<std::size_t> ReadAt(std::int64_t offset, void* buffer, std::size_t size) override {
    if (offset < 0) return std::nullopt;
    // A synchronous handle reads at the OVERLAPPED's offset; the file
    // pointer moves, which only Read cares about, and nothing mixes the two.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD read = 0;
    if (!ReadFile(handle_.Get(), buffer, static_cast<DWORD>(size), &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return 0;
      return std::nullopt;
    }
    return static_cast<std::size_t>(read);
  }

 private:
  UniqueHandle handle_;
};

}  // namespace

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::u16string& path) {
  if (path.find(u'\0') != std::u16string::npos) return nullptr;
  // Nothing else may read or write the file while a transfer reads it, but
  // the next export of the same catalog may replace it (rename or delete):
  // this handle keeps reading the old file whole, as on POSIX.
  UniqueHandle handle(CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.Valid()) return nullptr;
  // Only a file on disk: a device name (NUL, CON, COM1) opens too, and a
  // folder is no file to send.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return nullptr;
  }
  return std::make_unique<Win32File>(std::move(handle));
}

}  // namespace velmor::platform
