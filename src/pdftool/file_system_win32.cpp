#include <windows.h>

#include <vector>

#include "pdftool/file_system.h"
#include "platform/text.h"

namespace pdftool {
namespace {

std::u16string Wide(const std::string& utf8) { return velmor::FromUtf8(utf8); }
const wchar_t* W(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& utf8Path) {
  HANDLE file = CreateFileW(W(Wide(utf8Path)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  std::vector<char> buffer(65536);
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    content.append(buffer.data(), read);
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return content;
}

bool MoveIntoPlace(const std::string& utf8From, const std::string& utf8To) {
  return MoveFileExW(W(Wide(utf8From)), W(Wide(utf8To)), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

void RemoveFile(const std::string& utf8Path) { DeleteFileW(W(Wide(utf8Path))); }

}  // namespace pdftool
