#include "support/test_link.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>
#endif

namespace velmor::test {

namespace fs = std::filesystem;

#ifndef _WIN32

std::unique_ptr<TestLink> TestLink::ToFolder(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return error ? nullptr : std::unique_ptr<TestLink>(new TestLink(link, true, false));
}

std::unique_ptr<TestLink> TestLink::ToFile(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  return error ? nullptr : std::unique_ptr<TestLink>(new TestLink(link, false, false));
}

TestLink::~TestLink() {
  std::error_code ignored;
  fs::remove(link_, ignored);  // remove() takes a symbolic link itself
}

#else

namespace {

bool IsReparsePoint(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The path in the system below wine; empty outside wine.
std::string UnixPath(const fs::path& path) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const auto toUnix = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  char* name = toUnix(fs::absolute(path).c_str());
  if (name == nullptr) return {};
  std::string unixName(name);
  HeapFree(GetProcessHeap(), 0, name);
  return unixName;
}

// Starts one of the system's programs below wine (Z: is its root). Wine
// neither waits for such a program nor learns its exit status: the caller
// waits for what it does.
bool StartBelowWine(const std::wstring& program, const std::vector<std::string>& arguments) {
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const std::string& argument : arguments) {
    commandLine += L" \"" + std::wstring(argument.begin(), argument.end()) + L"\"";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Waits until the path's attributes (INVALID_FILE_ATTRIBUTES: none) satisfy
// done; a minute at most.
bool WaitForAttributes(const fs::path& path, bool (*done)(DWORD attributes)) {
  for (int i = 0; i < 6000; ++i) {
    if (done(GetFileAttributesW(path.c_str()))) return true;
    Sleep(10);
  }
  return false;
}

void RemoveBelowWine(const fs::path& link) {
  const std::string unixLink = UnixPath(link);
  if (!unixLink.empty() && StartBelowWine(L"Z:\\bin\\rm", {"-f", unixLink})) {
    WaitForAttributes(link, [](DWORD attributes) { return attributes == INVALID_FILE_ATTRIBUTES; });
  }
}

bool SymbolicLinkBelowWine(const fs::path& target, const fs::path& link) {
  const std::string unixTarget = UnixPath(target);
  const std::string unixLink = UnixPath(link);
  if (unixTarget.empty() || unixLink.empty() || !StartBelowWine(L"Z:\\bin\\ln", {"-s", unixTarget, unixLink}) ||
      !WaitForAttributes(link, [](DWORD attributes) { return attributes != INVALID_FILE_ATTRIBUTES; })) {
    return false;
  }
  // Wine shows a link to a file as the file itself: no link as far as the
  // program can tell, so none for the test.
  if (IsReparsePoint(link)) return true;
  RemoveBelowWine(link);
  return false;
}

// A mount point ("junction"): what a user may make without any privilege.
bool Junction(const fs::path& target, const fs::path& link) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  const HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool made = false;
  if (handle != INVALID_HANDLE_VALUE) {
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const auto nameBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // The mount point's reparse data: tag, length, reserved; the substitute
    // and print names' offsets and lengths; the names, each terminated (the
    // print name empty).
    std::vector<unsigned char> data(8 + 8 + nameBytes + 2 * sizeof(wchar_t));
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD fields[] = {
        static_cast<WORD>(data.size() - 8), 0, 0, nameBytes, static_cast<WORD>(nameBytes + sizeof(wchar_t)), 0};
    std::memcpy(data.data(), &tag, sizeof tag);
    std::memcpy(data.data() + 4, fields, sizeof fields);
    std::memcpy(data.data() + 16, substitute.data(), nameBytes);
    DWORD returned = 0;
    made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                           &returned, nullptr) != FALSE;
    CloseHandle(handle);
  }
  if (!made) RemoveDirectoryW(link.c_str());
  return made && IsReparsePoint(link);
}

}  // namespace

std::unique_ptr<TestLink> TestLink::ToFolder(const fs::path& target, const fs::path& link) {
  if (Junction(target, link)) return std::unique_ptr<TestLink>(new TestLink(link, true, false));
  if (SymbolicLinkBelowWine(target, link)) return std::unique_ptr<TestLink>(new TestLink(link, true, true));
  return nullptr;
}

std::unique_ptr<TestLink> TestLink::ToFile(const fs::path& target, const fs::path& link) {
  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE: in developer mode no
  // privilege is needed.
  constexpr DWORD kUnprivileged = 0x2;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), kUnprivileged) && IsReparsePoint(link)) {
    return std::unique_ptr<TestLink>(new TestLink(link, false, false));
  }
  if (SymbolicLinkBelowWine(target, link)) return std::unique_ptr<TestLink>(new TestLink(link, false, true));
  return nullptr;
}

TestLink::~TestLink() {
  if (systemBelow_) {
    RemoveBelowWine(link_);
  } else if (toFolder_) {
    RemoveDirectoryW(link_.c_str());  // the junction, not its target's content
  } else {
    DeleteFileW(link_.c_str());
  }
}

#endif

}  // namespace velmor::test
