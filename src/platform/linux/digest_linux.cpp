// Digests with OpenSSL's EVP interface.

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"

namespace parvex_lib::platform {

namespace {

// Ends the process because update() and finish() have no error result, and carrying on could pass
// off a wrong digest as a real one.
[[noreturn]] void digest_failed(const char* what) {
  std::fprintf(stderr, "parvex: the digest library failed to %s\n", what);
  std::abort();
}

const EVP_MD* evp_kind(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5:
      return EVP_md5();
    case DigestKind::Sha1:
      return EVP_sha1();
    case DigestKind::Sha256:
      return EVP_sha256();
  }
  return EVP_sha256();
}

// Owns one OpenSSL context from construction to destruction. Copying is deleted because two
// hashers holding the same pointer would both free it.
class EvpHasher final : public Hasher {
 public:
  explicit EvpHasher(DigestKind kind) : m_context(EVP_MD_CTX_new()) {
    // The null test comes first, so a failed allocation never reaches the init call.
    if (m_context == nullptr || EVP_DigestInit_ex(m_context, evp_kind(kind), nullptr) != 1)
      digest_failed("start a digest");
  }
  ~EvpHasher() override { EVP_MD_CTX_free(m_context); }
  EvpHasher(const EvpHasher&) = delete;
  EvpHasher& operator=(const EvpHasher&) = delete;

  void update(std::span<const unsigned char> bytes) override {
    if (EVP_DigestUpdate(m_context, bytes.data(), bytes.size()) != 1)
      digest_failed("hash a piece");
  }

  std::vector<unsigned char> finish() override {
    // The buffer fits the longest digest OpenSSL makes, then shrinks to the length reported, such
    // as 32 bytes for SHA-256. Finalizing ends the context's run, so no update() may follow.
    std::vector<unsigned char> value(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context, value.data(), &length) != 1)
      digest_failed("finish a digest");
    value.resize(length);
    return value;
  }

 private:
  EVP_MD_CTX* m_context;
};

}  // namespace

std::unique_ptr<Hasher> Hasher::start(DigestKind kind) {
  return std::make_unique<EvpHasher>(kind);
}

}  // namespace parvex_lib::platform
