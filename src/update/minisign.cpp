// Minisign signature checking with libsodium.
//
// Public key file:  "untrusted comment: ...\n" Base64("Ed" | key id[8] | key[32])
// Signature file:   "untrusted comment: ...\n"
//                   Base64("ED" | key id[8] | signature[64])
//                   "trusted comment: <text>\n"
//                   Base64(global signature[64])
//
// The signature signs the BLAKE2b-512 digest of the package ("ED"; the
// legacy "Ed" form signs the package itself and is refused), and the global
// signature signs the signature followed by the trusted comment's text, so
// that the comment cannot be changed without the key.

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "update/update.hpp"

namespace parvex_lib::update {
namespace {

constexpr std::size_t kKeyIdSize = 8;
// The space belongs to this prefix because the signed comment text starts right after it. The
// untrusted prefix needs none, as that line's text is not used.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";

using KeyId = std::array<unsigned char, kKeyIdSize>;
using Signature = std::array<unsigned char, crypto_sign_BYTES>;

struct PublicKey {
  KeyId id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct SignatureFile {
  std::string algorithm;  // "ED" or "Ed"
  KeyId key_id;
  Signature signature;
  std::string trusted_comment;
  Signature global_signature;
};

AppError refusal(std::string text) {
  return AppError::message(std::move(text));
}

// Strict Base64 (standard alphabet, padded); nullopt when any character is
// out of place.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Room for the longest possible result: four characters give at most three bytes, and the extra
  // three cover a remainder. A 152-character key setting gets 152 / 4 * 3 + 3 = 117 bytes, and the
  // resize below cuts that to the real length.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium can report success after stopping at a foreign character, so the
  // text counts only when the end lies past its last character. This also refuses embedded spaces
  // and line breaks.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a text; a "\r" before a line break belongs to the break.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A final line break adds no
  // empty line ("a\n" gives one line), but an empty line in the middle is kept, so line numbers
  // stay true.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos)
      break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Undoes two layers of Base64: the setting encodes the whole key file, and that file's second line
// encodes the key itself. The comment line is skipped unread, and any fault in either layer gives
// the same error.
AppResult<PublicKey> decode_public_key(std::string_view setting) {
  if (setting.empty())
    return std::unexpected(refusal("此版本未配置升级签名公钥"));
  AppError invalid = refusal("此版本的升级签名公钥无效");
  auto file = from_base64(setting);
  if (!file)
    return std::unexpected(invalid);
  auto lines =
      split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2)
    return std::unexpected(invalid);
  auto bytes = from_base64(lines[1]);
  PublicKey key;
  // The size must be exactly 2 + 8 + 32 = 42 bytes. It is tested before the first two bytes are
  // read, and the copies below depend on it. The key is marked "Ed" even though the signatures
  // accepted are marked "ED".
  if (!bytes || bytes->size() != 2 + key.id.size() + key.key.size() || (*bytes)[0] != 'E' ||
      (*bytes)[1] != 'd')
    return std::unexpected(invalid);
  std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
  std::memcpy(key.key.data(), bytes->data() + 2 + key.id.size(), key.key.size());
  return key;
}

AppResult<SignatureFile> decode_signature_file(std::string_view text) {
  AppError invalid = refusal("升级包签名格式无效");
  auto lines = split_lines(text);
  // The line count comes first because the other tests index into the lines. Lines after the
  // fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(invalid);
  SignatureFile sig;
  auto main = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // The signature line must hold 2 + 8 + 64 = 74 bytes and the global one 64; the fixed-size
  // copies below rely on both.
  if (!main || main->size() != 2 + sig.key_id.size() + sig.signature.size() || !global ||
      global->size() != sig.global_signature.size())
    return std::unexpected(invalid);
  // Stored without judging it, so that verify() can refuse the old form and unknown ones with
  // separate messages.
  sig.algorithm.assign(main->begin(), main->begin() + 2);
  std::memcpy(sig.key_id.data(), main->data() + 2, sig.key_id.size());
  std::memcpy(sig.signature.data(), main->data() + 2 + sig.key_id.size(), sig.signature.size());
  // Must stay byte for byte what was signed, since global_signature_holds() feeds it to the check;
  // trimming it here would make valid signatures fail.
  sig.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  std::memcpy(sig.global_signature.data(), global->data(), global->size());
  return sig;
}

bool signs(const Signature& signature, std::span<const unsigned char> message,
           const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.key.data()) == 0;
}

bool package_signature_holds(std::string_view package, const SignatureFile& sig,
                             const PublicKey& key) {
  // The digest has to be the full 64 bytes without a key: BLAKE2b's output length is part of its
  // parameters, so a shorter digest would be a different hash, not a prefix of this one.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                     nullptr, 0);
  return signs(sig.signature, digest, key);
}

bool global_signature_holds(const SignatureFile& sig, const PublicKey& key) {
  // The signed message is the 64 raw signature bytes followed directly by the comment text,
  // without the algorithm mark, the key id or the comment's prefix.
  std::vector<unsigned char> signed_text(sig.signature.begin(), sig.signature.end());
  signed_text.insert(signed_text.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return signs(sig.global_signature, signed_text, key);
}

// Whether one of the comment's fields (separated by tabs or spaces) is
// exactly "version:<version>".
bool names_version(std::string_view comment, std::string_view version) {
  // Whole fields are compared, so "version:1.2.0" does not match "version:1.2.0-beta" or
  // "version:1.2.01".
  std::string wanted = fmt::format("version:{}", version);
  while (!comment.empty()) {
    std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos)
      return false;
    comment.remove_prefix(start);
    std::size_t end = comment.find_first_of(" \t");
    if (comment.substr(0, end) == wanted)
      return true;
    if (end == std::string_view::npos)
      return false;
    // Leaves the separator in front, which the next round skips. With "file:a\tversion:1.2.0" the
    // first round drops "file:a" and the second compares "version:1.2.0".
    comment.remove_prefix(end);
  }
  return false;
}

}  // namespace

AppResult<void> verify(std::string_view package, std::string_view signature,
                       std::string_view public_key, std::string_view version) {
  // Must come before the other sodium calls. It returns 1 when already initialised, so only a
  // negative result is a failure and repeated calls are fine.
  if (sodium_init() < 0)
    return std::unexpected(refusal("无法初始化签名校验组件"));
  PublicKey key = TRY(decode_public_key(public_key));
  SignatureFile sig = TRY(decode_signature_file(signature));
  if (sig.algorithm == "Ed")
    return std::unexpected(refusal("升级包使用了不受支持的旧式签名"));
  if (sig.algorithm != "ED")
    return std::unexpected(refusal("升级包签名的算法不受支持"));
  // Comparing ids first gives a signature made with another key its own message, before the
  // package is hashed.
  if (sig.key_id != key.id)
    return std::unexpected(refusal("升级包签名的密钥与本程序不符"));
  if (!package_signature_holds(package, sig, key))
    return std::unexpected(refusal("升级包签名无效"));
  if (!global_signature_holds(sig, key))
    return std::unexpected(refusal("升级包签名的可信注释无效"));
  // Comes after the global signature check, so the version read here is one the key's holder
  // signed. Without it, a correctly signed older package could be installed under a newer version
  // number.
  if (!names_version(sig.trusted_comment, version))
    return std::unexpected(refusal(fmt::format("升级包的签名未注明版本 {}", version)));
  return {};
}

}  // namespace parvex_lib::update
