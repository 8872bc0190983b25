// Feeds arbitrary bytes to the catalog decoder. Besides never crashing, a
// catalog that decodes must survive being written and read again unchanged:
// that is what the service does with every catalog it serves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "catalog/catalog_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmor::catalog::DecodeCatalog;
  using velmor::catalog::EncodeCatalog;

  const auto decoded = DecodeCatalog(std::span(data, size));
  if (!decoded) {
    return 0;
  }
  const auto encoded = EncodeCatalog(*decoded);
  const auto again = DecodeCatalog(encoded);
  if (!again || *again != *decoded || EncodeCatalog(*again) != encoded) {
    std::abort();
  }
  return 0;
}
