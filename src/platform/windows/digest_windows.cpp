// Digests with the system's cryptography API (CNG).

#include "platform/windows/windows_util.hpp"

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace parvex_lib::platform {

namespace {

// Ends the process instead of returning, so callers need no error path: a handle or digest value
// is handed out only after each CNG call before it has succeeded.
[[noreturn]] void digest_failed(const char* what) {
  std::fprintf(stderr, "parvex: the system's digest service failed to %s\n", what);
  std::abort();
}

// One provider per kind for the whole process; providers are meant to be
// opened once and shared.
BCRYPT_ALG_HANDLE provider_for(DigestKind kind) {
  auto open = [](const wchar_t* name) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0)))
      digest_failed("open a digest provider");
    return handle;
  };
  switch (kind) {
    // Each static is opened the first time its kind is asked for, and C++ runs that initialization
    // once even when several threads arrive together.
    case DigestKind::Md5: {
      static BCRYPT_ALG_HANDLE md5 = open(BCRYPT_MD5_ALGORITHM);
      return md5;
    }
    case DigestKind::Sha1: {
      static BCRYPT_ALG_HANDLE sha1 = open(BCRYPT_SHA1_ALGORITHM);
      return sha1;
    }
    // Leaves the switch for the shared return below, so a value outside the named kinds would also
    // get SHA-256.
    case DigestKind::Sha256:
      break;
  }
  static BCRYPT_ALG_HANDLE sha256 = open(BCRYPT_SHA256_ALGORITHM);
  return sha256;
}

class CngHasher final : public Hasher {
 public:
  explicit CngHasher(DigestKind kind) {
    BCRYPT_ALG_HANDLE provider = provider_for(kind);
    DWORD length = 0;
    ULONG got = 0;
    // The hash is created only once its length has been read. The null object buffer leaves CNG to
    // allocate the hash's memory, which BCryptDestroyHash releases.
    if (!BCRYPT_SUCCESS(BCryptGetProperty(provider, BCRYPT_HASH_LENGTH,
                                          reinterpret_cast<PUCHAR>(&length), sizeof length, &got,
                                          0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(provider, &m_hash, nullptr, 0, nullptr, 0, 0)))
      digest_failed("start a digest");
    m_length = length;
  }
  ~CngHasher() override {
    if (m_hash != nullptr)
      BCryptDestroyHash(m_hash);
  }
  // A copy would hold the same handle, and both destructors would destroy it.
  CngHasher(const CngHasher&) = delete;
  CngHasher& operator=(const CngHasher&) = delete;

  void update(std::span<const unsigned char> bytes) override {
    while (!bytes.empty()) {
      // BCryptHashData takes a 32-bit length, so larger input goes in as pieces of at most 1 GiB:
      // 2.5 GiB becomes 1, 1 and 0.5. The digest does not depend on where the cuts fall.
      ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!BCRYPT_SUCCESS(BCryptHashData(m_hash, const_cast<PUCHAR>(bytes.data()), piece, 0)))
        digest_failed("hash a piece");
      bytes = bytes.subspan(piece);
    }
  }

  // Call once, after the last update: the hash was not created as reusable, so a later update or
  // finish fails and aborts.
  std::vector<unsigned char> finish() override {
    std::vector<unsigned char> value(m_length);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(m_hash, value.data(), m_length, 0)))
      digest_failed("finish a digest");
    return value;
  }

 private:
  BCRYPT_HASH_HANDLE m_hash = nullptr;
  ULONG m_length = 0;
};

}  // namespace

std::unique_ptr<Hasher> Hasher::start(DigestKind kind) {
  return std::make_unique<CngHasher>(kind);
}

}  // namespace parvex_lib::platform
