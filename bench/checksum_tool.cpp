// The checksum of one file as the file operations compute it, without the
// program's start-up, so that bench/checksum_bench.sh can set the digest
// path itself against md5sum and sha256sum.
//
//   parvex_checksum_tool sha256 /tmp/big.bin   → "<hex>  /tmp/big.bin"

#include <cstdio>
#include <string>

#include "fileops/fileops.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: parvex_checksum_tool md5|sha1|sha256 FILE\n", stderr);
    return 2;
  }
  auto hex = parvex_lib::fileops::file_checksum(argv[2], argv[1]);
  if (!hex) {
    std::fprintf(stderr, "%s\n", hex.error().display().c_str());
    return 1;
  }
  std::printf("%s  %s\n", hex->c_str(), argv[2]);
  return 0;
}
