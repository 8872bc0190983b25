#include "platform/win32/file_disposition.h"

namespace velmor::platform {
namespace {

// FILE_DISPOSITION_INFO_EX, which the headers for our Windows versions lack.
struct DispositionEx {
  DWORD Flags;
};

}  // namespace

bool DeleteThrough(HANDLE handle, SetFileInformation setInformation) {
  // POSIX semantics take the name away when this handle closes, whoever else
  // holds the file open: a rename over the same name (the next combine's
  // temp.pdf) then succeeds even while a scanner still reads the old one.
  // No flag to ignore the read-only attribute: a read-only file stays.
  DispositionEx posix{kDispositionDelete | kDispositionPosixSemantics};
  if (setInformation(handle, kFileDispositionInfoEx, &posix, sizeof posix) != FALSE) return true;
  // A system or file system that does not know the request says so in one of
  // these ways; anything else (a read-only file, a folder not empty, access)
  // is a refusal that the older request would repeat.
  const DWORD error = GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
    return false;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return setInformation(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

}  // namespace velmor::platform
