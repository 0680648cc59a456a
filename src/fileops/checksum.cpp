// Digests of file contents: MD5, SHA-1 and SHA-256, read in 1 MiB pieces so
// that memory stays flat whatever the file's size.

#include <fmt/format.h>

#include "fileops/fileops.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::fileops {

namespace {

std::optional<platform::DigestKind> digest_kind(std::string_view algorithm) {
  if (algorithm == "md5")
    return platform::DigestKind::Md5;
  if (algorithm == "sha1")
    return platform::DigestKind::Sha1;
  if (algorithm == "sha256")
    return platform::DigestKind::Sha256;
  return std::nullopt;
}

std::string lower_hex(std::span<const unsigned char> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace

std::optional<Digest> Digest::create(std::string_view algorithm) {
  std::optional<platform::DigestKind> kind = digest_kind(algorithm);
  if (!kind)
    return std::nullopt;
  return Digest(platform::Hasher::start(*kind));
}

void Digest::update(std::span<const unsigned char> bytes) {
  m_hasher->update(bytes);
}

std::string Digest::finish_hex() {
  return lower_hex(m_hasher->finish());
}

AppResult<std::string> file_checksum(std::string_view path, std::string_view algorithm) {
  std::optional<Digest> digest = Digest::create(algorithm);
  // The file is read even for an unknown algorithm, so that a file that
  // cannot be read reports that first.
  auto read = platform::read_in_pieces(platform::path_from_utf8(path), kChecksumPiece,
                                       [&](std::span<const unsigned char> piece) {
                                         if (digest)
                                           digest->update(piece);
                                       });
  if (!read)
    return std::unexpected(
        AppError::file_op(fmt::format("读取失败 {}: {}", path, read.error().display())));
  if (!digest)
    return std::unexpected(AppError::file_op("不支持的校验算法"));
  return digest->finish_hex();
}

AppResult<void> run_checksum(const Checksum& op, std::span<const FileRef> files,
                             std::vector<FileOpResult>& results) {
  for (const FileRef& file : files) {
    std::string hex = TRY(file_checksum(file.path, op.algorithm));
    results.push_back(FileOpResult{file.path, std::nullopt, std::nullopt, std::move(hex)});
  }
  return {};
}

}  // namespace parvex_lib::fileops
