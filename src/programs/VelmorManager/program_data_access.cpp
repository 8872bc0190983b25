#include "programs/VelmorManager/program_data_access.h"

#include <windows.h>

#include <string>

#include "platform/text.h"
#include "platform/win32/wide.h"

namespace velmor::programs {
namespace {

// Creates a hidden file that the system deletes when it is closed. What the
// attributes of the folder say is not enough: a read-only medium, a share
// or an access list may still refuse the write, so it is made.
bool CanCreateFileIn(std::u16string folder) {
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  const std::u16string stem = folder + u"~velmor-write-check-" + platform::ToU16(GetCurrentProcessId());
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::u16string path = stem + u"-" + platform::ToU16(attempt) + u".tmp";
    const HANDLE file =
        CreateFileW(platform::Wide(path), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    // Only a name taken by another file is worth another try.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

// DATA or PDF: the folder itself when it is there; a file in its place is
// written into as little as a folder that refuses. When it is missing, the
// program folder is where it will be created.
bool CanWriteInto(std::u16string folder, const std::u16string& programFolder) {
  // Without its final separator, so that a file of that name is found too.
  while (folder.size() > 1 && folder.back() == u'\\') folder.pop_back();
  const DWORD attributes = GetFileAttributesW(platform::Wide(folder));
  if (attributes == INVALID_FILE_ATTRIBUTES) return CanCreateFileIn(programFolder);
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && CanCreateFileIn(folder);
}

}  // namespace

bool CanWriteProgramData(const app::Places& places) {
  return CanWriteInto(places.dataFolder, places.programFolder) && CanWriteInto(places.pdfFolder, places.programFolder);
}

}  // namespace velmor::programs
