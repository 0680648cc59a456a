// Links every dependency of the Windows build and uses each once, so that a
// cross-built set can be checked under Wine before the program is built on
// it: scripts/build-windows-deps --check. Prints what failed; exit code 0
// when nothing did.

#include <fmt/format.h>
#include <gif_lib.h>
#include <hwy/highway.h>
#include <re2/re2.h>
#include <sodium.h>
#include <spdlog/spdlog.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <thread>

namespace hn = hwy::HWY_NAMESPACE;

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  const char text[] = "parvex parvex parvex";
  unsigned char packed[128];
  uLongf packed_len = sizeof packed;
  char back[64] = {};
  uLongf back_len = sizeof back;
  check(compress(packed, &packed_len, reinterpret_cast<const Bytef*>(text), sizeof text) == Z_OK &&
            uncompress(reinterpret_cast<Bytef*>(back), &back_len, packed, packed_len) == Z_OK &&
            std::string(back) == text,
        "zlib round trip");

  spng_ctx* png = spng_ctx_new(SPNG_CTX_ENCODER);
  check(png != nullptr, "spng context");
  spng_ctx_free(png);

  tjhandle tj = tjInitCompress();
  unsigned char pixels[64] = {};
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_len = 0;
  check(tjCompress2(tj, pixels, 8, 8, 8, TJPF_GRAY, &jpeg, &jpeg_len, TJSAMP_GRAY, 90, 0) == 0 &&
            jpeg_len > 0,
        "turbojpeg encode");
  tjFree(jpeg);
  tjDestroy(tj);

  check(GifErrorString(D_GIF_ERR_OPEN_FAILED) != nullptr, "giflib");
  check(TIFFGetVersion() != nullptr, "libtiff");

  // The widest vectors the compiler targets by default, on 64-byte aligned data.
  const hn::ScalableTag<float> d;
  alignas(64) float values[16];
  for (int i = 0; i < 16; ++i) values[i] = float(i + 1);
  float sum = 0;
  for (size_t i = 0; i < 16; i += hn::Lanes(d))
    sum += hn::GetLane(hn::SumOfLanes(d, hn::Load(d, values + i)));
  check(sum == 136.0f, "highway sum");

  std::string digits;
  check(RE2::FullMatch("IMG_0042.jpg", R"(IMG_(\d+)\.jpg)", &digits) && digits == "0042", "re2");

  unsigned char hash[crypto_hash_sha256_BYTES];
  check(sodium_init() >= 0 &&
            crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>("abc"), 3) == 0 &&
            hash[0] == 0xba && hash[31] == 0xad,
        "libsodium sha256");

  std::string upper;
  icu::UnicodeString::fromUTF8("straße").toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  check(upper == "STRASSE", "ICU full case mapping");

  std::string formatted;
  std::thread([&] { formatted = fmt::format("{}-{}", 1, "a"); }).join();
  check(formatted == "1-a", "fmt on a std::thread");
  spdlog::info("dependency probe: {} failed", failures);
  return failures == 0 ? 0 : 1;
}
