// Crypto on POSIX: OpenSSL's libcrypto. Never hand-written: PBKDF2, the random source,
// the constant-time comparison and SHA-256 all come from the library.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

#include "platform/common/crypto_limits.h"
#include "platform/crypto.h"
#include "platform/platform.h"

namespace platform {

namespace {

// The library's reason for the last failure, emptying its error queue so a later failure
// is not blamed on this one.
[[noreturn]] void throw_openssl_error(const char* what) {
  std::string message = what;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  throw Error(message);
}

}  // namespace

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t chunk = std::min<std::size_t>(count - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1)
      throw_openssl_error("random_bytes");
    done += chunk;
  }
  return out;
}

std::vector<std::uint8_t> pbkdf2_hmac_sha256(std::string_view password,
                                             std::span<const std::uint8_t> salt,
                                             std::uint32_t iterations, std::size_t length) {
  check_pbkdf2_request(password.size(), salt.size(), iterations, length);
  std::vector<std::uint8_t> out(length);
  if (length == 0) return out;
  // An empty view may carry a null pointer, which the library reads as "no value".
  static const unsigned char empty[1] = {0};
  const char* pass = password.empty() ? reinterpret_cast<const char*>(empty) : password.data();
  const unsigned char* salt_ptr = salt.empty() ? empty : salt.data();
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_ptr,
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), out.data()) != 1)
    throw_openssl_error("pbkdf2_hmac_sha256");
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  // Only the length may leak, as with every such comparison.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform
