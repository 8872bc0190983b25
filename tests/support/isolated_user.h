// Points the per-user places (registry stand-in, protection key, autostart
// entry) of the POSIX build at a temporary folder for one test. On Windows the
// tests run in a wine prefix of their own, whose registry is theirs to change.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace velmor::test {

class IsolatedUser {
 public:
  IsolatedUser() {
#ifndef _WIN32
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", config_.Path().string().c_str(), 1);
#endif
  }
  ~IsolatedUser() {
#ifndef _WIN32
    if (saved_)
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
#endif
  }
  IsolatedUser(const IsolatedUser&) = delete;
  IsolatedUser& operator=(const IsolatedUser&) = delete;

  const TempFolder& ConfigHome() const { return config_; }

 private:
  TempFolder config_;
  std::optional<std::string> saved_;
};

}  // namespace velmor::test
