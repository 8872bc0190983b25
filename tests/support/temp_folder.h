// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/text.h"

namespace velmor::test {

class TempFolder {
 public:
  TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
  // A fresh folder inside base instead.
  explicit TempFolder(const std::filesystem::path& base) {
    std::random_device random;
    for (;;) {
      path_ = base / ("velmor-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // The folder, or a name inside it, as the program's text (native separators).
  std::u16string Text(const std::u16string& name = u"") const {
    return name.empty() ? path_.u16string() : (path_ / std::filesystem::path(name)).u16string();
  }

  // Writes raw bytes to a file inside the folder and returns its path as text.
  std::u16string WriteFile(const std::u16string& name, const std::string& bytes) const {
    const auto file = path_ / std::filesystem::path(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.u16string();
  }

  std::string ReadFile(const std::u16string& name) const {
    std::ifstream in(path_ / std::filesystem::path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace velmor::test
