// A password the user types (the command-line tools' own prompt): asked on
// the terminal without echo, or read as one line from standard input when
// that is not a terminal (for scripts).
#pragma once

#include <optional>
#include <string>

namespace velmor::tools {

// The line without its line end; std::nullopt when standard input ends first.
std::optional<std::string> ReadPassword(const char* prompt);

}  // namespace velmor::tools
