// The catalog file: the encoded record tree, kept in "DATA" beside the program
// under the name the client gave. The scan writes it, the binder export reads
// it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog_records.h"

namespace velmor::catalog {

// Whether a name from the client may name a file in the data folder: not
// empty, no "\", "/", ":" or NUL, and neither "." nor "..". A name that the
// OS opens as a device (platform::IsDeviceName: on Windows CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9, also with the superscript digits
// 1-3, alone or with an extension, in any case, with trailing blanks or dots)
// is refused as well: a catalog "written" to a device is lost without a word.
bool IsPlainFileName(std::u16string_view name);

// Writes the encoded catalog to the file, replacing an earlier one whole.
// False when the file cannot be created or written; an earlier file of that
// name is then left as it was.
bool WriteCatalogFile(const std::u16string& path, const CJxLibDataManager& catalog);

// The catalog held in the file; std::nullopt when the file cannot be read or
// does not decode.
std::optional<CJxLibDataManager> ReadCatalogFile(const std::u16string& path);

}  // namespace velmor::catalog
