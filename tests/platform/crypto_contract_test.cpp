// What platform/crypto.h promises, held to on every system alike (natively and under Wine),
// against published vectors.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "support/fixture.h"

namespace {

// Writes each byte as two lowercase digits, high half first, so 0x0a gives "0a". Keeping the
// leading zero makes a 32-byte digest 64 characters long, which the vectors below rely on.
std::string hex(const auto& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(CryptoContract, DigestKeyRandomAndComparison) {
  platform::Sha256 sha;
  const std::string abc = "abc";
  sha.update({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()});
  EXPECT_EQ(hex(sha.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::string salt = "salt";
  EXPECT_EQ(
      hex(platform::pbkdf2_hmac_sha256(
          "password", {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, 1, 32)),
      "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  // An iteration count of zero is refused with an exception instead of yielding a key.
  EXPECT_THROW(platform::pbkdf2_hmac_sha256("password", {}, 0, 32), std::invalid_argument);

  const auto a = platform::random_bytes(32), b = platform::random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two honest 32-byte draws match with a chance of 1 in 2^256, so equality here would mean a
  // repeating generator.
  EXPECT_NE(a, b);
  EXPECT_TRUE(platform::random_bytes(0).empty());

  EXPECT_TRUE(platform::constant_time_equal("same", "same"));
  EXPECT_FALSE(platform::constant_time_equal("same", "sane"));
  // "same!" starts with "same", so a comparison that stopped at the shorter length would wrongly
  // pass.
  EXPECT_FALSE(platform::constant_time_equal("same", "same!"));
}

}  // namespace
