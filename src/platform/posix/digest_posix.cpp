#include <sodium.h>

#include "platform/digest.h"

namespace velmor::platform {

static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<Sha256Digest>);

// crypto_hash_sha256 has no CPU-dependent variants and needs no sodium_init.
Sha256Digest Sha256(std::string_view bytes) {
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

}  // namespace velmor::platform
