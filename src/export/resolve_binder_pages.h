// Binder page resolution: finding a binder of a stored catalog again by its id
// and listing the page files of it that exist, in page order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/program_folder.h"

namespace velmor::exporting {

enum class PageKind {
  NumberedPage,  // a page PDF named after the binder: <name>.pdf, <name>2.pdf, ...
  HagakiPage     // a postcard file in the binder's subfolder "Standard"
};

struct PageSource {
  std::u16string path;
  PageKind kind = PageKind::NumberedPage;
  bool operator==(const PageSource&) const = default;
};

struct BinderPages {
  std::u16string title;           // the binder's title as the catalog holds it
  std::vector<PageSource> pages;  // may be empty: missing page files are no failure
};

// std::nullopt when the catalog file name is not a plain file name, the
// catalog file cannot be read or decoded, no binder has the id, the binder's
// settings file is missing or cannot be opened or read, or its "PageTotal"
// is not above 0.
// The catalog file is read from places.dataFolder.
std::optional<BinderPages> ResolveBinderPages(const app::Places& places, const std::u16string& catalogFileName,
                                              std::int32_t binderId);

// The same for a binder known by its folder (ending in the separator) and
// the name its settings and page files are named after, as a catalog record
// holds them; title is handed back as the result's. std::nullopt when the
// folder or name is empty or holds a NUL, or for the settings file and
// "PageTotal" as above.
std::optional<BinderPages> ResolveBinderPagesAt(const std::u16string& folder, const std::u16string& name,
                                                std::u16string title);

}  // namespace velmor::exporting
