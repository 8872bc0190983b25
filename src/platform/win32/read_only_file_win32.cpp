#include <windows.h>

#include "platform/read_only_file.h"

namespace velmor::platform {
namespace {

class Win32File final : public ReadOnlyFile {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override { CloseHandle(handle_); }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  std::optional<std::int64_t> Size() const override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) return std::nullopt;
    return static_cast<std::int64_t>(size.QuadPart);
  }

  std::optional<std::size_t> Read(void* buffer, std::size_t size) override {
    DWORD read = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &read, nullptr)) return std::nullopt;
    return static_cast<std::size_t>(read);
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(const std::u16string& path) {
  // Nothing else may read or write the file while a transfer reads it, but
  // the next export of the same catalog may replace it (rename or delete):
  // this handle keeps reading the old file whole, as on POSIX.
  const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ, FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32File>(handle);
}

}  // namespace velmor::platform
