// SHA-256 on POSIX, in a file of its own: a program that only hashes (the duplicate
// finder) links the library's digest routine alone, not its provider machinery, whose
// tables would cost each start some thousand relocations. The routine fails only on a
// null argument, and then leaves no reason in the library's error queue: reading that
// queue would link the provider machinery all the same.
#include <openssl/sha.h>

#include <memory>

#include "platform/platform.h"

namespace platform {

// SHA-256 through the library's own routine rather than its provider interface: the same
// code underneath, but without loading the configuration and the default provider on first
// use, which costs a scan of a few files more than all its hashing. The routine is marked
// deprecated by OpenSSL 3 in favour of that interface, and stays in it.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
struct Sha256::State {
  SHA256_CTX ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (SHA256_Init(&state_->ctx) != 1) throw Error("Sha256");
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  if (SHA256_Update(&state_->ctx, data.data(), data.size()) != 1)
    throw Error("Sha256::update");
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  if (SHA256_Final(digest.data(), &state_->ctx) != 1) throw Error("Sha256::finish");
  // Ready for the next message, so one object can hash file after file.
  if (SHA256_Init(&state_->ctx) != 1) throw Error("Sha256::finish");
  return digest;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace platform
