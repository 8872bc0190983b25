// Deletion through an open handle, shared by the folder removal and its
// tests. The system's call is a parameter so that a test can stand in for a
// system that refuses the newer request (wine does, and so do Windows
// versions before 10 1607 and file systems without it).
#pragma once

#include <windows.h>

namespace velmor::platform {

using SetFileInformation = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// The FILE_INFO_BY_HANDLE_CLASS value and flags of the newer request, which
// older SDK headers (and mingw's for the Windows versions we build for)
// leave out.
inline constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
inline constexpr DWORD kDispositionDelete = 0x1;          // FILE_DISPOSITION_FLAG_DELETE
inline constexpr DWORD kDispositionPosixSemantics = 0x2;  // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS

// Deletes the file or (empty) folder of the handle, which must have been
// opened with DELETE access. Where the system allows, its name goes at once,
// even while other handles to it (an indexer's, an antivirus's) stay open;
// elsewhere it goes when the last of them closes. A read-only file is
// refused, as is a folder that holds anything.
bool DeleteThrough(HANDLE handle, SetFileInformation setInformation = SetFileInformationByHandle);

}  // namespace velmor::platform
