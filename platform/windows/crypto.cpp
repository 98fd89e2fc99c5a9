// Crypto on Windows: the system's BCrypt. PBKDF2, SHA-256 and the random source all come
// from it; nothing is hand-written but the constant-time comparison.
#include "platform/windows/win_util.h"

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "platform/common/crypto_limits.h"
#include "platform/crypto.h"

namespace platform {

namespace {

// The status is printed as eight hexadecimal digits after a cast to unsigned, so a status of -1
// reads 0xFFFFFFFF.
[[noreturn]] void throw_status(const char* what, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  throw Error(std::string(what) + " failed (status " + code + ")");
}

// An NTSTATUS carries its severity in the top bits: success and informational codes are zero or
// positive as a signed number, warnings and errors negative.
bool ok(NTSTATUS status) {
  return status >= 0;
}

struct AlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static BCRYPT_ALG_HANDLE invalid() noexcept { return nullptr; }
  static void close(BCRYPT_ALG_HANDLE h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  static BCRYPT_HASH_HANDLE invalid() noexcept { return nullptr; }
  static void close(BCRYPT_HASH_HANDLE h) noexcept { ::BCryptDestroyHash(h); }
};
using Algorithm = win::UniqueHandle<AlgorithmTraits>;
using Hash = win::UniqueHandle<HashTraits>;

Algorithm open_sha256(ULONG flags, const char* what) {
  Algorithm alg;
  const NTSTATUS status =
      ::BCryptOpenAlgorithmProvider(alg.out(), BCRYPT_SHA256_ALGORITHM, nullptr, flags);
  if (!ok(status)) throw_status(what, status);
  return alg;
}

}  // namespace

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::size_t done = 0;
  while (done < count) {
    // BCryptGenRandom takes a 32-bit length, so a larger request goes in pieces: 5368709120 bytes
    // become 4294967295 and then 1073741825. A count of zero makes no call and returns an empty
    // vector.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(count - done, ULONG_MAX));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!ok(status)) throw_status("random_bytes", status);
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
  // BCryptDeriveKeyPBKDF2 uses the algorithm as its keyed function, so the provider must be opened
  // for HMAC; a plain SHA-256 provider will not do.
  Algorithm alg = open_sha256(BCRYPT_ALG_HANDLE_HMAC_FLAG, "pbkdf2_hmac_sha256");
  // An empty view may hold a null pointer, so an empty password or salt is passed as the address
  // of this byte with length zero; the byte itself is not part of the input.
  static UCHAR empty[1] = {0};
  auto* pass =
      password.empty() ? empty : reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
  auto* salt_ptr = salt.empty() ? empty : const_cast<PUCHAR>(salt.data());
  const NTSTATUS status = ::BCryptDeriveKeyPBKDF2(
      alg.get(), pass, static_cast<ULONG>(password.size()), salt_ptr,
      static_cast<ULONG>(salt.size()), iterations, out.data(), static_cast<ULONG>(length), 0);
  if (!ok(status)) throw_status("pbkdf2_hmac_sha256", status);
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  // Only the length may leak, as with every such comparison.
  if (a.size() != b.size()) return false;
  // Differences are gathered with OR and judged only after the last byte, so the time does not
  // tell where the first one lies: 'a' against 'c' leaves 0x02 set whatever follows. Volatile
  // keeps the compiler from ending the loop early.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(
        diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return diff == 0;
}

// Members are destroyed in reverse order, so the hash goes before the provider it was created
// from; keep `alg` declared first.
struct Sha256::State {
  Algorithm alg;
  Hash hash;
  // Needs `alg` open. No key is given, and with no buffer of ours the system allocates the hash
  // object itself.
  void start() {
    const NTSTATUS status = ::BCryptCreateHash(alg.get(), hash.out(), nullptr, 0, nullptr, 0, 0);
    if (!ok(status)) throw_status("Sha256", status);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->alg = open_sha256(0, "Sha256");
  state_->start();
}

// Defined here, where State is a complete type, as deleting it through the unique_ptr requires.
Sha256::~Sha256() = default;

// Calls add up: the digest covers all bytes since the last start, however they were split, and
// empty data changes nothing.
void Sha256::update(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), ULONG_MAX));
    const NTSTATUS status =
        ::BCryptHashData(state_->hash.get(), const_cast<PUCHAR>(data.data()), chunk, 0);
    if (!ok(status)) throw_status("Sha256::update", status);
    data = data.subspan(chunk);
  }
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  const NTSTATUS status = ::BCryptFinishHash(state_->hash.get(), digest.data(), digest.size(), 0);
  if (!ok(status)) throw_status("Sha256::finish", status);
  // Ready for the next message, so one object can hash file after file.
  state_->start();
  return digest;
}

}  // namespace platform
