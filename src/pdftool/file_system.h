// The few file operations of the library that qpdf does not do for it. Every
// name is UTF-8, as qpdf takes names on every platform.
#pragma once

#include <optional>
#include <string>

namespace pdftool {

// The whole content of a file; std::nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& utf8Path);

// Puts the file at from in the place of the file at to, in one step: a reader
// of the old file sees it whole or not at all. POSIX: rename, so that one who
// still has the old file open keeps reading it whole. Windows: MoveFileExW,
// which fails while the old file is open without sharing.
bool MoveIntoPlace(const std::string& utf8From, const std::string& utf8To);

// Removes a file; a file that is not there is no error.
void RemoveFile(const std::string& utf8Path);

}  // namespace pdftool
