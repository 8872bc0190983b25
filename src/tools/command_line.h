// The programs' command lines, parsed by CLI11, with the same answers in every
// program: --help prints the usage and --version the program and its version
// (both on standard output, status 0); a mistake prints one line naming the
// program on standard error and ends with status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace velmor::tools {

// Gives the program's parser --help and --version; the version line names
// the program as the parser was named.
inline void SetUpCommandLine(CLI::App& app) {
  app.set_version_flag("--version", app.get_name() + " " + VELMOR_VERSION, "print the program's version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  // A path such as /tmp/x stays a value on every platform, never an option.
  app.allow_windows_style_options(false);
}

// Parses the command line. std::nullopt: go on with the values parsed;
// otherwise the program ends at once with the status returned.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& error) {
    // Words the parser did not know explain a mistake better than the
    // missing command or option that follows from them.
    const std::vector<std::string> unknown = app.remaining(true);
    const std::string message = unknown.empty() ? error.what() : CLI::ExtrasError(unknown).what();
    std::cerr << app.get_name() << ": " << message << " (see " << app.get_name() << " --help)\n";
    return 2;
  }
}

}  // namespace velmor::tools
