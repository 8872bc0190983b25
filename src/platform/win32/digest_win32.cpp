#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/digest.h"

namespace velmor::platform {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// The provider is opened once for the process and never closed: opening it
// loads the provider's DLL, which is far dearer than one digest, and the
// index hashes one key per item.
BCRYPT_ALG_HANDLE Sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) std::abort();
    return handle;
  }();
  return provider;
}

}  // namespace

Sha256Digest Sha256(std::string_view bytes) {
  const BCRYPT_ALG_HANDLE provider = Sha256Provider();
  DWORD objectLength = 0;
  ULONG written = 0;
  if (!Succeeded(BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                   sizeof objectLength, &written, 0))) {
    std::abort();
  }
  std::vector<UCHAR> object(objectLength);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(provider, &hash, object.data(), objectLength, nullptr, 0, 0))) std::abort();
  Sha256Digest digest{};
  // BCryptHashData takes at most a ULONG at a time.
  std::string_view rest = bytes;
  bool ok = true;
  while (ok && !rest.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
    ok = Succeeded(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), chunk, 0));
    rest.remove_prefix(chunk);
  }
  ok = ok && Succeeded(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  BCryptDestroyHash(hash);
  if (!ok) std::abort();
  return digest;
}

}  // namespace velmor::platform
