// Per-user protection on POSIX: libsodium's secretbox (XSalsa20-Poly1305)
// with a random key that only this user can read. The protected form is the
// nonce followed by the box.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/data_protection.h"
#include "platform/posix/file_helpers.h"
#include "platform/posix/unique_fd.h"
#include "platform/text.h"

namespace velmor::platform {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::string KeyFolder() { return posix::ConfigHome() + "/VelmorManager"; }

bool ReadKey(const std::string& path, Key& key) {
  const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.Valid()) return false;
  struct stat st {};
  // A key that others can read protects nothing; refuse it. (O_NONBLOCK: a
  // FIFO in its place must not hold the program up; it is refused here.)
  bool ok = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0 &&
            st.st_size == static_cast<off_t>(key.size());
  return ok && ::read(fd.Get(), key.data(), key.size()) == static_cast<ssize_t>(key.size());
}

// The user's key; made on first use when create is true.
bool LoadKey(Key& key, bool create) {
  const std::string path = KeyFolder() + "/protection.key";
  if (ReadKey(path, key)) return true;
  if (!create || !posix::MakeFolders(KeyFolder())) return false;
  posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) {
    // Another process may have made it just now.
    return errno == EEXIST && ReadKey(path, key);
  }
  crypto_secretbox_keygen(key.data());
  const bool ok =
      ::write(fd.Get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd.Get()) == 0;
  fd.Reset();
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool SodiumReady() { return sodium_init() >= 0; }

}  // namespace

std::u16string DataProtectionKeyPath() { return FromUtf8(KeyFolder() + "/protection.key"); }

std::optional<Bytes> ProtectData(const Bytes& plain) {
  Key key{};
  if (!SodiumReady() || !LoadKey(key, true)) return std::nullopt;
  Bytes out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, plain.data(), plain.size(), out.data(), key.data());
  sodium_memzero(key.data(), key.size());
  return out;
}

std::optional<Bytes> UnprotectData(const Bytes& protectedBytes) {
  constexpr std::size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  Key key{};
  if (protectedBytes.size() < kOverhead || !SodiumReady() || !LoadKey(key, false)) return std::nullopt;
  Bytes plain(protectedBytes.size() - kOverhead);
  const int result = crypto_secretbox_open_easy(plain.data(), protectedBytes.data() + crypto_secretbox_NONCEBYTES,
                                                protectedBytes.size() - crypto_secretbox_NONCEBYTES,
                                                protectedBytes.data(), key.data());
  sodium_memzero(key.data(), key.size());
  if (result != 0) return std::nullopt;
  return plain;
}

}  // namespace velmor::platform
