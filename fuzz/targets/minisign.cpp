// The Minisign check of a downloaded package (update::verify) with the
// committed test key (tests/data/update/test.pub) and version 1.2.0. The
// input is the signature text, a NUL byte, then the package; without a NUL
// it is all signature and the package is empty. Any input is accepted or
// refused with a message.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/update.hpp"

namespace update = parvex_lib::update;

// A .minisig file is a few hundred bytes; the package part only needs to
// be long enough to hash, so 64 KiB in all keeps runs fast.
constexpr std::size_t kMaxInput = 64 * 1024;

// Base64 of tests/data/update/test.pub, the public key setting as a build
// holds it.
constexpr std::string_view kTestKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTFCMUI4QTMxMkM2QzZGRQpSV1QreHNZU283aXhF"
    "VlREWTNCeUJhc3lPUUxDdUcrNVNOUmg2eHlsZDNQQWZnbXd5RFFQQ3ZDdgo=";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view signature = input.substr(0, nul);
  const std::string_view package =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  auto verdict = update::verify(package, signature, kTestKey, "1.2.0");
  if (!verdict)
    (void)verdict.error().display();
  return 0;
}
