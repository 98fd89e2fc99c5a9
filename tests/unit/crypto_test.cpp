// The platform's crypto against published test vectors: PBKDF2-HMAC-SHA256 (RFC 7914
// section 11 and the vectors widely published for RFC 6070's inputs with SHA-256) and
// SHA-256 (FIPS 180-2 appendix B and the NIST examples).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

// Gives two digits per byte, the high half first: 0xe3 becomes 'e' (14) and then '3'. The digits
// must be lower case because results are compared with the tables as text. That comparison checks
// the length too, since a 32-byte digest has to give exactly 64 characters.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

// Views the text's own bytes without copying them, so the text must outlive the span. The size
// comes from the view and not from a terminator, which lets NUL bytes inside a salt or message
// through.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Pbkdf2Case {
  const char* name;
  std::string_view password;
  std::string_view salt;
  std::uint32_t iterations;
  std::size_t length;
  const char* expected;
};

using namespace std::string_view_literals;

// The lengths cover whole and cut blocks of the 32-byte hash: 64 takes two full blocks, 40 takes
// one and 8 bytes of a second, and 16 takes half of one. The sv suffix in the last row is needed:
// "pass\0word"sv is 9 characters long, while the plain literal would become a view that ends at
// "pass".
constexpr Pbkdf2Case kPbkdf2Cases[] = {
    {"RFC 7914 passwd/salt c=1", "passwd", "salt", 1, 64,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"RFC 7914 Password/NaCl c=80000", "Password", "NaCl", 80000, 64,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    {"password/salt c=1", "password", "salt", 1, 32,
     "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
    {"password/salt c=2", "password", "salt", 2, 32,
     "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
    {"password/salt c=4096", "password", "salt", 4096, 32,
     "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    {"long password and salt c=4096 dkLen=40", "passwordPASSWORDpassword",
     "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
     "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
    {"NUL bytes inside c=4096 dkLen=16", "pass\0word"sv, "sa\0lt"sv, 4096, 16,
     "89b69d0516f829893c696226650a8687"},
};

TEST(Pbkdf2HmacSha256, PublishedVectors) {
  for (const auto& c : kPbkdf2Cases) {
    const auto derived =
        platform::pbkdf2_hmac_sha256(c.password, bytes_of(c.salt), c.iterations, c.length);
    EXPECT_EQ(hex(derived), c.expected) << "case: " << c.name;
  }
}

// With one iteration and one block PBKDF2 is HMAC-SHA256(P, S || 00000001); checked here
// through Sha256 for the empty password and salt, which no published vector covers.
TEST(Pbkdf2HmacSha256, EmptyPasswordAndSaltMatchHmacByDefinition) {
  // Hashes a followed by b as one message, which is the shape of both the inner and the outer HMAC
  // step.
  auto sha = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    platform::Sha256 h;
    h.update(a);
    h.update(b);
    return h.finish();
  };
  // HMAC fills a short key with zeros up to SHA-256's 64-byte block and XORs it with 0x36 or 0x5c.
  // An empty key is all zeros after filling, so the pads are simply those constants repeated.
  std::vector<std::uint8_t> ipad(64, 0x36), opad(64, 0x5c);  // key of zero length
  // PBKDF2 appends the block number to the salt as four big-endian bytes, counting from 1. With an
  // empty salt these four bytes are the whole HMAC message.
  const std::uint8_t block_index[] = {0, 0, 0, 1};
  const auto inner = sha(ipad, block_index);
  const auto expected = sha(opad, inner);
  EXPECT_EQ(hex(platform::pbkdf2_hmac_sha256("", {}, 1, 32)), hex(expected));
}

TEST(Pbkdf2HmacSha256, LengthZeroGivesNothing) {
  EXPECT_TRUE(platform::pbkdf2_hmac_sha256("pw", bytes_of("salt"), 1, 0).empty());
}

// Zero iterations has no meaning in PBKDF2, and 0x80000000 is 2147483648, one more than a signed
// 32-bit int can hold. Both must throw instead of giving a key made with some other count.
TEST(Pbkdf2HmacSha256, RefusesCountsTheLibraryCannotTake) {
  EXPECT_THROW(platform::pbkdf2_hmac_sha256("pw", bytes_of("salt"), 0, 32), std::invalid_argument);
  EXPECT_THROW(platform::pbkdf2_hmac_sha256("pw", bytes_of("salt"), 0x80000000u, 32),
               std::invalid_argument);
}

struct ShaCase {
  const char* name;
  std::string message;
  const char* expected;
};

// Later tests pick rows by position: 0 is the empty message, 1 is "abc" and 2 is the 56-byte
// message. Add new rows at the end, or those tests will compare against the wrong digest.
const ShaCase kShaCases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"FIPS 180 one block: abc", "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"FIPS 180 two blocks: 448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"NIST 896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
     "nopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"FIPS 180 one million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectorsInOnePiece) {
  for (const auto& c : kShaCases) {
    platform::Sha256 h;
    h.update(bytes_of(c.message));
    EXPECT_EQ(hex(h.finish()), c.expected) << "case: " << c.name;
  }
}

// The duplicate finder feeds files in blocks of any size; every way of cutting the
// message must give the same digest.
TEST(Sha256, PublishedVectorsFedInBlocks) {
  for (const auto& c : kShaCases) {
    // The sizes sit around SHA-256's 64-byte block and its padding. One marker byte and an 8-byte
    // length must fit after the message, so 55 bytes still fill a single block (55 + 1 + 8 = 64)
    // and 56 spill into a second.
    for (std::size_t block : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 4096u, 65536u}) {
      platform::Sha256 h;
      std::string_view rest = c.message;
      // The empty message skips this loop, so its row checks finish() with no update() before it.
      while (!rest.empty()) {
        const auto piece = rest.substr(0, std::min(block, rest.size()));
        h.update(bytes_of(piece));
        h.update({});  // an empty block changes nothing
        rest.remove_prefix(piece.size());
      }
      EXPECT_EQ(hex(h.finish()), c.expected) << "case: " << c.name << ", block " << block;
    }
  }
}

// The message is 56 bytes long, so the cuts run from 0 to 56 and give 57 splits. The <= is
// deliberate: the first and last cuts pass an empty piece before or after the whole message.
TEST(Sha256, EverySplitOfTheTwoBlockMessage) {
  const std::string_view message = kShaCases[2].message;
  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    platform::Sha256 h;
    h.update(bytes_of(message.substr(0, cut)));
    h.update(bytes_of(message.substr(cut)));
    EXPECT_EQ(hex(h.finish()), kShaCases[2].expected) << "cut at " << cut;
  }
}

TEST(Sha256, StartsAgainAfterFinish) {
  platform::Sha256 h;
  h.update(bytes_of("abc"));
  EXPECT_EQ(hex(h.finish()), kShaCases[1].expected);
  // No update() comes between the two finish() calls, so this must be the digest of the empty
  // message. It shows that finish() itself resets the hash, and the next "abc" shows that the
  // object can be used again.
  EXPECT_EQ(hex(h.finish()), kShaCases[0].expected);
  h.update(bytes_of("abc"));
  EXPECT_EQ(hex(h.finish()), kShaCases[1].expected);
}

// GCC 12 inlines the set's comparison of two byte vectors and then claims that memcmp
// may read more than any object holds (a known false -Wstringop-overread of that compiler
// at -O3).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
TEST(RandomBytes, GivesTheCountAskedForAndDiffers) {
  EXPECT_TRUE(platform::random_bytes(0).empty());
  EXPECT_EQ(platform::random_bytes(1).size(), 1u);
  EXPECT_EQ(platform::random_bytes(100000).size(), 100000u);
  // A set drops equal members, so one repeated draw would leave fewer than 50. Fifty draws make
  // 1225 pairs among 2^128 possible values, so a chance repeat is not a practical cause of
  // failure.
  std::set<std::vector<std::uint8_t>> seen;
  for (int i = 0; i < 50; ++i) seen.insert(platform::random_bytes(16));
  EXPECT_EQ(seen.size(), 50u) << "16 random bytes repeated";
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

struct EqualCase {
  const char* name;
  std::string_view a, b;
  bool equal;
};

// The sv suffix keeps the bytes after a NUL. Without it "a\0b" and "a\0c" would both shrink to "a"
// and compare equal. The prefix rows check that unequal lengths are unequal texts, even when the
// shorter one matches as far as it goes.
constexpr EqualCase kEqualCases[] = {
    {"both empty", "", "", true},
    {"same text", "0123abcd", "0123abcd", true},
    {"differ at the start", "x123abcd", "0123abcd", false},
    {"differ at the end", "0123abce", "0123abcd", false},
    {"letter case counts", "ABCD", "abcd", false},
    {"prefix", "0123", "0123abcd", false},
    {"empty against text", "", "a", false},
    {"NUL inside", "a\0b"sv, "a\0c"sv, false},
    {"NUL inside, equal", "a\0b"sv, "a\0b"sv, true},
};

// Checks the answers, not the time taken. Each pair is also compared the other way round, so that
// a shorter text is met on either side.
TEST(ConstantTimeEqual, ComparesTextsCharacterForCharacter) {
  for (const auto& c : kEqualCases) {
    EXPECT_EQ(platform::constant_time_equal(c.a, c.b), c.equal) << "case: " << c.name;
    EXPECT_EQ(platform::constant_time_equal(c.b, c.a), c.equal) << "case (swapped): " << c.name;
  }
}

}  // namespace
