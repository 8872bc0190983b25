// The few file operations of the library that qpdf does not do for it. Every
// name is UTF-8, as qpdf takes names on every platform.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace velmor::pdftool {

// Puts the file at from in the place of the file at to: a reader of the old
// file sees it whole or not at all, and one who still has the old file open
// keeps reading it whole. POSIX: rename. Windows: a rename with POSIX
// semantics where the system has it; elsewhere the old file moves aside
// (deleted once its reader closes it) and the new one takes its name. On
// Windows the reader must have opened the file with FILE_SHARE_DELETE.
bool MoveIntoPlace(const std::string& utf8From, const std::string& utf8To);

// Creates a file to write, anew: whatever lies at the path (a file left by an
// earlier run, or a link planted there) is removed first, a link itself and
// never what it points to, and the file is then created exclusively, so that
// nothing is ever written through a link or into a file someone else made.
// nullptr when it cannot be created.
std::FILE* CreateNewFile(const std::string& utf8Path);

// Removes a file; a file that is not there is no error.
void RemoveFile(const std::string& utf8Path);

}  // namespace velmor::pdftool
