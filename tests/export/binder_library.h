// A program folder with a stored catalog, and binders on disk as the library
// application keeps them: a folder per binder with its settings file and page
// files, postcard files in its subfolder "Standard".
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/catalog_file.h"
#include "catalog/catalog_records.h"
#include "platform/text.h"
#include "support/temp_folder.h"

namespace velmor::test {

inline constexpr char16_t S = platform::kPathSeparator;

class BinderLibrary {
 public:
  BinderLibrary() { std::filesystem::create_directories(root_.Path() / "program"); }

  // Ends in the separator, as the program folder does.
  std::u16string ProgramFolder() const { return root_.Text(u"program") + S; }
  const std::filesystem::path& Root() const { return root_.Path(); }

  // A binder folder under the library's root, created; ends in the separator.
  std::u16string BinderFolder(const std::u16string& name) const {
    const std::filesystem::path folder = root_.Path() / "library" / std::filesystem::path(name);
    std::filesystem::create_directories(folder / "Standard");
    return folder.u16string() + S;
  }

  // The catalog file DATA/<catalogFileName> holding these binders in one cabinet.
  void WriteCatalog(const std::u16string& catalogFileName, const std::vector<catalog::CBinderManager>& binders) const {
    catalog::CCabinetManager cabinet;
    cabinet.name = u"Cabinet";
    cabinet.binders = binders;
    catalog::CSyokoManager archive(u"Archive");
    archive.cabinets = {cabinet};
    catalog::CLinkFolderManager root(u"Root");
    root.syokos = {archive};
    catalog::CJxLibDataManager tree;
    tree.linkFolderRecords = {root};
    std::filesystem::create_directories(root_.Path() / "program" / "DATA");
    if (!catalog::WriteCatalogFile(CatalogPath(catalogFileName), tree)) throw std::runtime_error("catalog");
  }
  std::u16string CatalogPath(const std::u16string& catalogFileName) const {
    return app::PlacesIn(ProgramFolder()).dataFolder + catalogFileName;
  }

  // The settings file <folder><name>.ini, in UTF-16 as the library writes it;
  // lines are joined with CR LF.
  static void WriteSettings(const std::u16string& folder, const std::u16string& name,
                            const std::vector<std::u16string>& lines) {
    std::u16string text;
    for (const std::u16string& line : lines) text += line + u"\r\n";
    WriteBytes(folder + name + u".ini", platform::ToUtf16LeWithMark(text));
  }

  static void WriteBytes(const std::u16string& path, const std::string& bytes) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write a test file");
  }

 private:
  TempFolder root_;
};

// A binder record of the catalog with the fields that the export reads.
inline catalog::CBinderManager Binder(std::int32_t id, const std::u16string& name, const std::u16string& folder,
                                      const std::u16string& title = u"Title") {
  return catalog::CBinderManager(name, title, folder, 0, 0, id);
}

}  // namespace velmor::test
