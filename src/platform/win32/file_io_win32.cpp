#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/file_io.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace velmor::platform {
namespace {

// The folder part of a path, with its separator; "." when there is none.
std::u16string FolderOf(const std::u16string& path) {
  const std::size_t last = path.find_last_of(u"\\/");
  return last == std::u16string::npos ? std::u16string(u".") : path.substr(0, last + 1);
}

constexpr wchar_t kTemporaryPrefix[] = L"vlm";

}  // namespace

std::optional<std::string> ReadFileBytes(const std::u16string& path) {
  if (path.empty() || path.find(u'\0') != std::u16string::npos) return std::nullopt;
  UniqueHandle file(CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return std::nullopt;
  // A device name (NUL, CON, COM1) opens too, but is no file of ours.
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) return std::nullopt;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > static_cast<LONGLONG>(kMaxWholeFileBytes)) {
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(size.QuadPart));
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      return std::nullopt;
    }
    if (read == 0) break;
    // The file may grow while it is read.
    if (content.size() + read > kMaxWholeFileBytes) return std::nullopt;
    content.append(buffer.data(), read);
  }
  return content;
}

bool WriteFileBytes(const std::u16string& path, std::string_view bytes) {
  if (path.empty() || path.find(u'\0') != std::u16string::npos) return false;
  // The temporary file must lie in the target's folder, or the rename below
  // would become a copy that can fail half-way.
  wchar_t temp[MAX_PATH];
  if (GetTempFileNameW(Wide(FolderOf(path)), kTemporaryPrefix, 0, temp) == 0) return false;
  bool ok = false;
  {
    UniqueHandle file(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Valid()) {
      ok = true;
      std::size_t written = 0;
      while (ok && written < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD done = 0;
        ok = WriteFile(file.Get(), bytes.data() + written, chunk, &done, nullptr) != FALSE && done > 0;
        written += done;
      }
      ok = FlushFileBuffers(file.Get()) != FALSE && ok;
      ok = file.Close() && ok;
    }
  }
  if (ok && MoveFileExW(temp, Wide(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE) return true;
  DeleteFileW(temp);
  return false;
}

bool IsWriteFileBytesTemporary(std::u16string_view name, std::u16string_view) {
  // GetTempFileNameW's "<prefix><unique>.tmp": the prefix, one to four hex
  // digits of the unique number, ".tmp"; in any case, as the system compares.
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  std::u16string folded(name);
  for (char16_t& c : folded) c = lower(c);
  const std::u16string_view text(folded);
  constexpr std::u16string_view kPrefix = u"vlm";  // kTemporaryPrefix
  constexpr std::u16string_view kExtension = u".tmp";
  if (text.size() <= kPrefix.size() + kExtension.size() || !text.starts_with(kPrefix) || !text.ends_with(kExtension)) {
    return false;
  }
  const std::u16string_view unique = text.substr(kPrefix.size(), text.size() - kPrefix.size() - kExtension.size());
  if (unique.size() > 4) return false;
  for (const char16_t c : unique) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

}  // namespace velmor::platform
