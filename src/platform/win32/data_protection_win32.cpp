/*
 * Encrypts and decrypts byte strings with the Windows data protection API under the current user's
 * credentials. Both directions return std::nullopt on failure and pass the system's output buffer
 * through Take.
 */
#include <windows.h>
#include <wincrypt.h>

#include "platform/data_protection.h"

namespace velmor::platform {
namespace {

// Copies the blob, then wipes it before freeing, since after decryption it holds the plain bytes.
// The blob's pointer is dangling afterwards.
std::optional<Bytes> Take(DATA_BLOB& blob) {
  Bytes bytes(blob.pbData, blob.pbData + blob.cbData);
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

}  // namespace

std::optional<Bytes> ProtectData(const Bytes& plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"VelmorManager", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  return Take(out);
}

std::optional<Bytes> UnprotectData(const Bytes& protectedBytes) {
  DATA_BLOB in{static_cast<DWORD>(protectedBytes.size()), const_cast<BYTE*>(protectedBytes.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  return Take(out);
}

}  // namespace velmor::platform
