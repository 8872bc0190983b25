/*
 * Checks the SHA-256 function against known digests, written as lowercase hex for comparison, and
 * checks that a NUL does not end its input.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmor::platform {
namespace {

std::string Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    // The high half comes first: 0xba gives "b", then "a".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// The published test vectors, one of them longer than a block.
TEST(Sha256, GivesTheStandardDigests) {
  const struct {
    std::string_view bytes;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    EXPECT_EQ(Hex(Sha256(c.bytes)), c.hex);
  }
}

TEST(Sha256, HashesEveryByteNulsIncluded) {
  // The explicit length 3 carries the view past the NUL. The first check fails if hashing stops
  // there, the second if the bytes after it are ignored.
  EXPECT_NE(Sha256(std::string_view("a\0b", 3)), Sha256("a"));
  EXPECT_NE(Sha256(std::string_view("a\0b", 3)), Sha256(std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace velmor::platform
