// Links for the tests of code that must never follow one. POSIX: symbolic
// links. Windows: a junction to a folder, a symbolic link to a file. Wine
// makes neither (it refuses the one and only pretends the other), but
// reports a symbolic link of the system below as a reparse point: under
// wine that is what is made, with the system's own ln.
#pragma once

#include <filesystem>
#include <memory>

namespace velmor::test {

class TestLink {
 public:
  // A link at `link` to the folder `target`; nullptr when none can be made.
  static std::unique_ptr<TestLink> ToFolder(const std::filesystem::path& target, const std::filesystem::path& link);
  // A link at `link` to the file `target`; nullptr when none can be made
  // (on Windows outside wine, when the user may not make symbolic links).
  static std::unique_ptr<TestLink> ToFile(const std::filesystem::path& target, const std::filesystem::path& link);

  // Removes the link, never what it points to (a folder's removal could
  // otherwise go through a link that it does not see as one).
  ~TestLink();
  TestLink(const TestLink&) = delete;
  TestLink& operator=(const TestLink&) = delete;

  const std::filesystem::path& Path() const { return link_; }

 private:
  TestLink(std::filesystem::path link, bool toFolder, bool systemBelow)
      : link_(std::move(link)), toFolder_(toFolder), systemBelow_(systemBelow) {}
  std::filesystem::path link_;
  bool toFolder_;
  bool systemBelow_;  // made with the system's ln under wine
};

}  // namespace velmor::test
