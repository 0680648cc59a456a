// Links every dependency of the Windows build and uses each once, so that a
// cross-built set can be checked under Wine before the program is built on
// it: scripts/build-windows-deps --check. Prints what failed; exit code 0
// when nothing did; a check that needs what the system may lack (a font)
// says why it was skipped. (GoogleTest has a probe of its own,
// gtest_probe.cpp, since it brings its own main.)

#include <curl/curl.h>
#include <fmt/format.h>
#include <ft2build.h>
#include <exiv2/exiv2.hpp>
#include FT_FREETYPE_H
#include <gif_lib.h>
#include <hb.h>
#include <hwy/highway.h>
#include <lcms2.h>
#include <libdeflate.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <re2/re2.h>
#include <sodium.h>
#include <spdlog/spdlog.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <winsock2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hn = hwy::HWY_NAMESPACE;

namespace {

// Only check() raises this, and main() turns it into the exit code. It can be a plain int because
// the two extra threads, the loopback server's and the fmt one, never call check().
int failures = 0;

// Records a failure and returns, so one broken library does not hide the results of the others.
// Since the caller carries on, code after a failed check has to test its own handles before using
// them.
void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

// Copies the part into a std::string so that curl's own allocation can be freed here. A part that
// cannot be read becomes "(none)", which equals none of the expected values and so fails the
// caller's comparison.
std::string curl_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
    return "(none)";
  std::string copy = text;
  curl_free(text);
  return copy;
}

// curl may deliver a body in several pieces, none of them null-terminated, so each is appended by
// its length. The return value must equal the bytes offered, since curl takes any other count as a
// write error and aborts the transfer.
size_t append_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A one-shot HTTP server on 127.0.0.1: the first request is redirected to
// /final, the second gets "parvex" with its length. Gives up after ten
// seconds without a connection, so a client that never comes cannot hang
// the probe.
class LoopbackServer {
 public:
  // Leaves sin_port at zero so that the system picks a free port. The socket is already listening
  // when the thread starts, so a client may connect as soon as the constructor returns. If any
  // step fails, port_ stays 0 and no thread runs.
  LoopbackServer() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The order matters: getsockname comes after bind and overwrites address with the port
    // actually assigned, which is read from it below.
    if (listener_ == INVALID_SOCKET ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 2) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Joins before closing the socket, because serve() still uses listener_. If a client never
  // connects, this blocks until serve() runs out of its ten-second wait.
  ~LoopbackServer() {
    if (thread_.joinable())
      thread_.join();
    if (listener_ != INVALID_SOCKET)
      closesocket(listener_);
    WSACleanup();
  }
  // 0 means the server could not be set up.
  int port() const { return port_; }

 private:
  // Replies go out by order of connection, whatever path is requested. "Connection: close" in the
  // first reply makes the client open a second connection for /final, which the next turn of the
  // loop accepts.
  void serve() {
    const char* replies[] = {
        "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nparvex"};
    for (const char* reply : replies) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(listener_, &ready);
      // Set anew for each connection, so both get the full ten seconds. Winsock ignores select's
      // first argument.
      timeval wait{10, 0};
      if (select(0, &ready, nullptr, nullptr, &wait) != 1)
        return;
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET)
        return;
      std::string request;
      char buffer[1024];
      int got;
      // Reads up to the blank line that ends the request headers. The search covers everything
      // received so far, so a terminator split between two recv calls is still found. A closed
      // connection or an error also ends the loop.
      while (request.find("\r\n\r\n") == std::string::npos &&
             (got = recv(client, buffer, sizeof buffer, 0)) > 0)
        request.append(buffer, got);
      send(client, reply, int(std::strlen(reply)), 0);
      // Signals the end of the data after the reply, before the socket is closed.
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  // Stays INVALID_SOCKET when socket() fails, which tells the destructor there is nothing to
  // close.
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

void check_curl() {
  check(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "curl_global_init");

  // The system's TLS, and HTTP(S) as the only protocols built in.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::set<std::string> protocols;
  // The list is an array of C strings ended by a null pointer. Collecting it in a set makes the
  // comparison below independent of curl's order, while one extra or missing protocol still fails
  // it.
  for (const char* const* p = info->protocols; *p; ++p)
    protocols.insert(*p);
  check((info->features & CURL_VERSION_SSL) && info->ssl_version &&
            std::string(info->ssl_version) == "Schannel",
        "curl's TLS backend is Schannel");
  check(protocols == std::set<std::string>{"http", "https"}, "curl offers only http and https");

  // This handle is used twice: for the parsing check here, then to carry the loopback address into
  // the transfer.
  CURLU* url = curl_url();
  const char* address = "https://example.test:8443/a/b?c=1";
  check(curl_url_set(url, CURLUPART_URL, address, 0) == CURLUE_OK &&
            curl_part(url, CURLUPART_HOST) == "example.test" &&
            curl_part(url, CURLUPART_PORT) == "8443" && curl_part(url, CURLUPART_URL) == address,
        "curl_url round trip");

  // A transfer over loopback with the options the downloader sets.
  LoopbackServer server;
  check(server.port() != 0, "loopback server");
  std::string body;
  // Neither starting value can pass for a result: curl reports an unknown length as -1, so -2
  // still shows that the length was never filled in.
  curl_off_t length = -2;
  long redirects = -1;
  CURL* easy = curl_easy_init();
  const std::string local = "http://127.0.0.1:" + std::to_string(server.port()) + "/start";
  check(easy && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp") == CURLE_UNSUPPORTED_PROTOCOL,
        "curl refuses a protocol it was built without");
  // The numeric options carry an L suffix because curl_easy_setopt is variadic and reads a long.
  // An empty proxy string turns off proxies, including those named in environment variables, so
  // the request reaches the loopback server directly.
  check(easy && curl_url_set(url, CURLUPART_URL, local.c_str(), 0) == CURLUE_OK &&
            curl_easy_setopt(easy, CURLOPT_CURLU, url) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 3L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body) == CURLE_OK,
        "curl options");
  CURLcode result = curl_easy_perform(easy);
  if (result != CURLE_OK)
    std::printf("curl: %s\n", curl_easy_strerror(result));
  // The length is that of the last response: 6 for "parvex", not the 0 of the redirect. Exactly
  // one redirect shows that the 302 was followed.
  check(result == CURLE_OK &&
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length == 6 && body == "parvex" &&
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK &&
            redirects == 1,
        "curl transfer over loopback with a redirect");
  // The easy handle refers to the URL handle through CURLOPT_CURLU, so it is cleaned up first. The
  // server's destructor runs after these lines, when the function returns.
  curl_easy_cleanup(easy);
  curl_url_cleanup(url);
  curl_global_cleanup();
}

// A TrueType font to shape and draw with: Windows' own, else Wine's own
// (the fonts-wine package), else a host font that Wine shows on drive Z:.
std::optional<std::filesystem::path> some_truetype_font() {
  wchar_t windows[MAX_PATH] = {};
  UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  std::filesystem::path fonts = std::filesystem::path(std::wstring(windows, length)) / L"Fonts";
  // In order of preference, as the loop below returns the first that exists.
  const std::filesystem::path candidates[] = {
      fonts / L"segoeui.ttf", fonts / L"arial.ttf", fonts / L"tahoma.ttf",
      L"Z:\\usr\\share\\wine\\fonts\\tahoma.ttf",
      L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf"};
  for (const auto& candidate : candidates) {
    // With an error_code, a path that cannot be examined, such as one on a drive that does not
    // exist, counts as absent instead of throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error))
      return candidate;
  }
  return std::nullopt;
}

// Shapes "Parvex" with HarfBuzz's own OpenType functions and draws its
// first glyph with FreeType, both from the font's bytes in memory: the two
// libraries open files by narrow names that are not UTF-8 on Windows, so
// the program reads the file itself.
void check_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Both libraries read this vector in place without copying it, so it must stay alive and
  // unchanged until the HarfBuzz blob and the FreeType face are gone.
  std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  check(!bytes.empty(), "font file read");

  // The null destroy callback leaves ownership of the memory with the vector.
  hb_blob_t* blob = hb_blob_create(bytes.data(), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, "Parvex", -1, 0, -1);
  // Fills in script, direction and language from the text, so it has to come after the text is
  // added and before shaping.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  // Both arrays belong to the buffer and end with it.
  hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  // One glyph for each of the six letters of "Parvex". A font that merged two of them into a
  // ligature would fail here.
  bool all_known = count == 6;
  hb_position_t advance = 0;
  for (unsigned i = 0; i < count; ++i) {
    // After shaping, codepoint holds a glyph index rather than a character. Index 0 is the font's
    // "missing glyph".
    all_known = all_known && glyphs[i].codepoint != 0;
    advance += positions[i].x_advance;
  }
  check(hb_buffer_get_direction(buffer) == HB_DIRECTION_LTR &&
            hb_buffer_get_script(buffer) == HB_SCRIPT_LATIN,
        "HarfBuzz guesses Latin, left to right");
  check(all_known && advance > 0, "HarfBuzz shapes six known glyphs with an advance");
  unsigned first_glyph = count > 0 ? glyphs[0].codepoint : 0;

  FT_Library library = nullptr;
  FT_Face ft_face = nullptr;
  bool drawn = false;
  // The glyph index can be handed straight from HarfBuzz to FreeType because both opened face 0 of
  // the same bytes. A width of 0 in FT_Set_Pixel_Sizes means the same as the height. The chain
  // stops at the first error, and whichever handles are still null are skipped when freeing.
  if (FT_Init_FreeType(&library) == 0 &&
      FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                         FT_Long(bytes.size()), 0, &ft_face) == 0 &&
      FT_Set_Pixel_Sizes(ft_face, 0, 32) == 0 &&
      FT_Load_Glyph(ft_face, first_glyph, FT_LOAD_RENDER) == 0) {
    const FT_Bitmap& bitmap = ft_face->glyph->bitmap;
    int inked = 0;
    // Rows are pitch bytes apart, which can be more than the width. A pixel counts as inked when
    // its grey level, from 0 to 255, is above 128.
    for (unsigned row = 0; row < bitmap.rows; ++row)
      for (unsigned column = 0; column < bitmap.width; ++column)
        inked += bitmap.buffer[row * bitmap.pitch + column] > 128;
    // The minimum height and ink reject an empty or nearly blank bitmap, which FreeType could
    // return without an error.
    drawn = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.rows > 10 && inked > 20;
  }
  check(drawn, "FreeType draws the glyph HarfBuzz chose for 'P' at 32 px");
  std::printf("text: %u glyphs, advance %d, drawn from %s\n", count, int(advance),
              path.string().c_str());
  if (ft_face)
    FT_Done_Face(ft_face);
  if (library)
    FT_Done_FreeType(library);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}

// Little CMS: an sRGB profile, and white through it to Lab is L* 100.
void check_lcms2() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  check(srgb && cmsGetColorSpace(srgb) == cmsSigRgbData && lab, "lcms2 creates an sRGB profile");
  // TYPE_Lab_DBL matches the three doubles of cmsCIELab, so the transform can write straight into
  // result.
  cmsHTRANSFORM to_lab =
      srgb && lab ? cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0)
                  : nullptr;
  const unsigned char white[3] = {255, 255, 255};
  cmsCIELab result{};
  if (to_lab)
    cmsDoTransform(to_lab, white, &result, 1);
  // Half a unit of tolerance on each value allows for rounding in the profile conversion.
  check(to_lab && std::fabs(result.L - 100) < 0.5 && std::fabs(result.a) < 0.5 &&
            std::fabs(result.b) < 0.5,
        "lcms2 turns sRGB white into L*a*b* 100/0/0");
  if (to_lab)
    cmsDeleteTransform(to_lab);
  if (lab)
    cmsCloseProfile(lab);
  if (srgb)
    cmsCloseProfile(srgb);
}

// libwebp: a 2x2 picture through the lossless coder and back unchanged, a
// lossy one with sharp RGB->YUV (sharpyuv), and the mux and demux
// libraries reading the container.
void check_webp() {
  // Red, green, blue and a white pixel with alpha 128. The partial alpha makes the encoder set the
  // flag checked through the mux library. No pixel is fully transparent, since the lossless coder
  // may by default change the colour under alpha 0 and the byte comparison would then fail.
  const uint8_t rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  uint8_t* encoded = nullptr;
  // The stride is 8 bytes: two pixels of four bytes each. A size of 0 means failure, and the later
  // steps are then skipped.
  size_t size = WebPEncodeLosslessRGBA(rgba, 2, 2, 8, &encoded);
  int width = 0, height = 0;
  uint8_t* decoded = size ? WebPDecodeRGBA(encoded, size, &width, &height) : nullptr;
  check(decoded && width == 2 && height == 2 && std::memcmp(decoded, rgba, sizeof rgba) == 0,
        "libwebp lossless 2x2 round trip");
  WebPFree(decoded);

  // Only points at the encoded bytes, and the 0 given to WebPMuxCreate asks it not to copy them.
  // That is why encoded is freed only after both the mux and the demuxer are deleted.
  WebPData data{encoded, size};
  WebPMux* mux = size ? WebPMuxCreate(&data, 0) : nullptr;
  uint32_t flags = 0;
  check(mux && WebPMuxGetFeatures(mux, &flags) == WEBP_MUX_OK && (flags & ALPHA_FLAG),
        "libwebpmux reads the picture's alpha flag");
  WebPMuxDelete(mux);
  WebPDemuxer* demux = size ? WebPDemux(&data) : nullptr;
  check(demux && WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH) == 2 &&
            WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT) == 1,
        "libwebpdemux reads the canvas");
  WebPDemuxDelete(demux);
  WebPFree(encoded);

  WebPConfig config;
  WebPPicture picture;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  bool lossy = WebPConfigInit(&config) && WebPPictureInit(&picture);
  config.use_sharp_yuv = 1;
  picture.width = 2;
  picture.height = 2;
  // WebPEncode hands its output to this callback, which collects it in the memory writer found
  // through custom_ptr.
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  lossy = lossy && WebPValidateConfig(&config) && WebPPictureImportRGBA(&picture, rgba, 8) &&
          WebPEncode(&config, &picture) && WebPGetInfo(writer.mem, writer.size, &width, &height) &&
          width == 2 && height == 2;
  check(lossy, "libwebp lossy encode with sharp YUV");
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
}

// Called by heif_context_write, whose last argument arrives here as into. The message is a string
// literal, so the pointer in the returned error stays valid.
heif_error heif_append(heif_context*, const void* data, size_t size, void* into) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(into);
  bytes->insert(bytes->end(), static_cast<const uint8_t*>(data),
                static_cast<const uint8_t*>(data) + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// libheif with its codecs compiled in: HEVC decoding (libde265), AV1
// decoding (dav1d) and encoding (aom); a 16x16 picture to AVIF in memory and
// back. Returns the AVIF for exiv2's BMFF reader.
std::vector<uint8_t> check_heif() {
  heif_init(nullptr);
  check(heif_have_decoder_for_format(heif_compression_HEVC), "libheif decodes HEVC (libde265)");
  check(heif_have_decoder_for_format(heif_compression_AV1), "libheif decodes AV1 (dav1d)");
  check(heif_have_encoder_for_format(heif_compression_AV1), "libheif encodes AV1 (aom)");
  // Used only for the report printed at the end. The name is copied into a string because it is
  // printed just before heif_deinit.
  const heif_encoder_descriptor* encoders[4] = {};
  int found = heif_get_encoder_descriptors(heif_compression_AV1, nullptr, encoders, 4);
  std::string av1_encoder = found > 0 ? heif_encoder_descriptor_get_id_name(encoders[0]) : "";

  const int side = 16;
  std::vector<uint8_t> avif;
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  // Each step runs only if those before it succeeded, so after a failure the later pointers are
  // still null and the clean-up skips them.
  bool encoded =
      heif_context_get_encoder_for_format(context, heif_compression_AV1, &encoder).code ==
          heif_error_Ok &&
      heif_encoder_set_lossy_quality(encoder, 90).code == heif_error_Ok &&
      heif_image_create(side, side, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
              .code == heif_error_Ok &&
      heif_image_add_plane(image, heif_channel_interleaved, side, side, 8).code == heif_error_Ok;
  if (encoded) {
    int stride = 0;
    // libheif may pad its rows, so a pixel is found through the stride it reports: the one at x =
    // 8, y = 8 starts at 8 * stride + 24.
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        // A single flat colour survives lossy coding almost unchanged, which lets the decoded
        // picture be checked at one pixel.
        plane[y * stride + 3 * x] = 200;
        plane[y * stride + 3 * x + 1] = 100;
        plane[y * stride + 3 * x + 2] = 50;
      }
    heif_writer writer{1, heif_append};
    encoded = heif_context_encode_image(context, image, encoder, nullptr, &handle).code ==
                  heif_error_Ok &&
              heif_context_write(context, &writer, &avif).code == heif_error_Ok && !avif.empty();
  }
  check(encoded, "libheif encodes a 16x16 AVIF in memory");
  // Everything used for encoding is released here, so the decoding below has only the bytes in
  // avif to work from.
  if (handle)
    heif_image_handle_release(handle);
  if (image)
    heif_image_release(image);
  if (encoder)
    heif_encoder_release(encoder);
  heif_context_free(context);

  bool decoded = false;
  if (encoded) {
    const char* mime = heif_get_file_mime_type(avif.data(), int(avif.size()));
    context = heif_context_alloc();
    handle = nullptr;
    image = nullptr;
    // libheif reads avif in place, so the vector must not change until this context is freed.
    if (heif_context_read_from_memory_without_copy(context, avif.data(), avif.size(), nullptr)
                .code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
                .code == heif_error_Ok) {
      int stride = 0;
      const uint8_t* plane =
          heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
      const uint8_t* middle = plane + (side / 2) * stride + 3 * (side / 2);
      // The tolerance lets each channel be off by up to 11, so red passes from 189 to 211.
      decoded = heif_image_get_width(image, heif_channel_interleaved) == side &&
                std::abs(middle[0] - 200) < 12 && std::abs(middle[1] - 100) < 12 &&
                std::abs(middle[2] - 50) < 12 && mime && std::string(mime) == "image/avif";
    }
    if (image)
      heif_image_release(image);
    if (handle)
      heif_image_handle_release(handle);
    heif_context_free(context);
  }
  check(decoded, "libheif decodes that AVIF to the colour it was given");
  std::printf("heif: libheif %s, AV1 encoder %s, AVIF of %zu bytes\n", heif_get_version(),
              av1_encoder.c_str(), avif.size());
  heif_deinit();
  return avif;
}

// exiv2: an EXIF date and an XMP property (the XMP toolkit on expat)
// written into a tiny JPEG in memory and read back; BMFF support (HEIF,
// AVIF) switched on and reading libheif's AVIF; a QuickTime movie header's
// creation time read (video support).
void check_exiv2(const std::vector<uint8_t>& avif) {
  // A black 8x8 JPEG made with turbojpeg serves as the carrier for the metadata.
  tjhandle tj = tjInitCompress();
  unsigned char pixels[64] = {};
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_len = 0;
  bool made =
      tjCompress2(tj, pixels, 8, 8, 8, TJPF_GRAY, &jpeg, &jpeg_len, TJSAMP_GRAY, 90, 0) == 0;
  tjDestroy(tj);
  // All start out false and the checks stand after the try block, so an exception leaves the
  // results already obtained and reports everything after it as failed. One thrown in the JPEG
  // part therefore fails the AVIF and movie checks too.
  bool exif = false, xmp = false, bmff = false, video = false;
  // Has to come before the AVIF is opened, as exiv2 does not recognise BMFF files until this is
  // switched on.
  check(Exiv2::enableBMFF(true), "exiv2 is built with BMFF support");
  try {
    Exiv2::DataBuf written;
    if (made) {
      auto image = Exiv2::ImageFactory::open(jpeg, long(jpeg_len));
      image->readMetadata();
      image->exifData()["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
      image->xmpData()["Xmp.xmp.CreatorTool"] = "Parvex";
      image->writeMetadata();
      // writeMetadata changes the image's own in-memory file, not the jpeg buffer, so the result
      // is read back from there.
      Exiv2::BasicIo& io = image->io();
      io.open();
      written = io.read(long(io.size()));
      io.close();
    }
    // The added metadata must have made the file longer than the bare JPEG, otherwise nothing was
    // written and the reading is skipped.
    if (written.size_ > long(jpeg_len)) {
      auto image = Exiv2::ImageFactory::open(written.pData_, written.size_);
      image->readMetadata();
      // findKey returns end() for a missing key, so that is tested before the value is read.
      auto date = image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
      exif = image->mimeType() == "image/jpeg" && date != image->exifData().end() &&
             date->toString() == "2024:05:06 07:08:09";
      auto tool = image->xmpData().findKey(Exiv2::XmpKey("Xmp.xmp.CreatorTool"));
      xmp = tool != image->xmpData().end() && tool->toString() == "Parvex";
    }
    if (!avif.empty()) {
      bmff = Exiv2::ImageFactory::getType(avif.data(), long(avif.size())) == Exiv2::ImageType::bmff;
      auto image = Exiv2::ImageFactory::open(avif.data(), long(avif.size()));
      image->readMetadata();
      // 16 is the side of the picture check_heif() encodes, so the two must change together.
      bmff = bmff && image->mimeType() == "image/avif" && image->pixelWidth() == 16;
    }
    // ftyp "qt  ", then moov holding an mvhd whose creation time is
    // 3786912000 s after 1904 (2024-01-01 00:00 UTC).
    std::vector<uint8_t> movie;
    // Appends big-endian, as the format requires: 20 becomes 00 00 00 14.
    auto u32 = [&](uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8)
        movie.push_back(uint8_t(v >> shift));
    };
    auto tag = [&](const char* name) { movie.insert(movie.end(), name, name + 4); };
    // A box's size counts its own 8-byte header. Here 20 is size, type, major brand, minor version
    // and one compatible brand, 4 bytes each. The comma operator guarantees that they are appended
    // from left to right.
    u32(20), tag("ftyp"), tag("qt  "), u32(0), tag("qt  ");
    u32(8 + 108), tag("moov"), u32(108), tag("mvhd");
    // 25 words of 4 bytes make a body of 100, which with the 8-byte header gives the 108 written
    // above, and moov's own header brings that to 116. Words not listed are zero.
    const uint32_t mvhd[25] = {0, 3786912000u, 3786912000u, 600, 1200, 0x10000, 0x1000000};
    for (uint32_t v : mvhd)
      u32(v);
    auto image = Exiv2::ImageFactory::open(movie.data(), long(movie.size()));
    image->readMetadata();
    auto created = image->xmpData().findKey(Exiv2::XmpKey("Xmp.video.DateUTC"));
    video = image->mimeType() == "video/quicktime" && created != image->xmpData().end() &&
            created->toString() == "3786912000";
  } catch (const Exiv2::AnyError& error) {
    std::printf("exiv2: %s\n", error.what());
  }
  // Freed only after the try block, because the first image was opened on this memory.
  tjFree(jpeg);
  check(exif, "exiv2 writes and reads an EXIF date in a JPEG in memory");
  check(xmp, "exiv2 writes and reads an XMP property (expat)");
  check(bmff, "exiv2 reads libheif's AVIF as BMFF");
  check(video, "exiv2 reads a QuickTime creation time");
  // Shuts down the XMP toolkit, so it must follow the last use of XMP data.
  Exiv2::XmpParser::terminate();
}

// LibRaw, the thread-safe build: its version, and a buffer that is no
// camera's file refused as unsupported.
void check_libraw() {
  LibRaw raw;
  std::vector<unsigned char> junk(4096, 0x5a);
  // Compares the linked library's version with that of the header compiled against, which catches
  // a mismatched pair.
  check(LibRaw::versionNumber() == LIBRAW_VERSION && LibRaw::cameraCount() > 500,
        "LibRaw reports its version and cameras");
  check(raw.open_buffer(junk.data(), junk.size()) == LIBRAW_FILE_UNSUPPORTED,
        "LibRaw refuses a buffer that is no raw file");
  std::printf("raw: LibRaw %s, %d cameras\n", LibRaw::version(), LibRaw::cameraCount());
}

}  // namespace

int main() {
  // sizeof text is 21: twenty characters and the terminating null. Compressing the null as well
  // lets the unpacked buffers be read as C strings.
  const char text[] = "parvex parvex parvex";
  unsigned char packed[128];
  // On the way in this is the buffer's capacity, on the way out the compressed size. back_len
  // works the same way.
  uLongf packed_len = sizeof packed;
  char back[64] = {};
  uLongf back_len = sizeof back;
  check(compress(packed, &packed_len, reinterpret_cast<const Bytef*>(text), sizeof text) == Z_OK &&
            uncompress(reinterpret_cast<Bytef*>(back), &back_len, packed, packed_len) == Z_OK &&
            std::string(back) == text,
        "zlib round trip");

  libdeflate_compressor* deflater = libdeflate_alloc_compressor(4);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::size_t deflated =
      deflater ? libdeflate_zlib_compress(deflater, text, sizeof text, packed, sizeof packed) : 0;
  char inflated[64] = {};
  // With a null pointer for the actual size, libdeflate succeeds only if the output is exactly
  // sizeof text bytes. 0xCBF43926 is the standard CRC-32 check value for "123456789".
  check(deflated > 0 && inflater &&
            libdeflate_zlib_decompress(inflater, packed, deflated, inflated, sizeof text,
                                       nullptr) == LIBDEFLATE_SUCCESS &&
            std::string(inflated) == text && libdeflate_crc32(0, "123456789", 9) == 0xCBF43926u,
        "libdeflate round trip and CRC");
  libdeflate_free_compressor(deflater);
  libdeflate_free_decompressor(inflater);

  spng_ctx* png = spng_ctx_new(SPNG_CTX_ENCODER);
  check(png != nullptr, "spng context");
  spng_ctx_free(png);

  tjhandle tj = tjInitCompress();
  unsigned char pixels[64] = {};
  // Null lets turbojpeg allocate the output, which is why it is released with tjFree.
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
  for (int i = 0; i < 16; ++i)
    values[i] = float(i + 1);
  float sum = 0;
  // Steps by however many floats a vector holds, which must divide 16 for the loads to stay inside
  // the array. With four lanes the partial sums are 10, 26, 42 and 58, together 136, the sum of 1
  // to 16.
  for (size_t i = 0; i < 16; i += hn::Lanes(d))
    sum += hn::GetLane(hn::SumOfLanes(d, hn::Load(d, values + i)));
  check(sum == 136.0f, "highway sum");

  std::string digits;
  // Capturing into a string keeps the leading zeros, which a number would lose.
  check(RE2::FullMatch("IMG_0042.jpg", R"(IMG_(\d+)\.jpg)", &digits) && digits == "0042", "re2");

  unsigned char hash[crypto_hash_sha256_BYTES];
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure. The two bytes are the first and last of the well-known SHA-256 of "abc".
  check(sodium_init() >= 0 &&
            crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>("abc"), 3) == 0 &&
            hash[0] == 0xba && hash[31] == 0xad,
        "libsodium sha256");

  std::string upper;
  // The full mapping turns one "ß" into "SS", so the text grows from six letters to seven. The
  // root locale keeps language-specific case rules out of the result.
  icu::UnicodeString::fromUTF8("straße").toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  check(upper == "STRASSE", "ICU full case mapping");

  std::string formatted;
  // The lambda writes formatted by reference, and join() ensures that it has finished before the
  // check reads it.
  std::thread([&] { formatted = fmt::format("{}-{}", 1, "a"); }).join();
  check(formatted == "1-a", "fmt on a std::thread");

  check_curl();

  check_lcms2();
  check_webp();
  // check_heif() runs to its end first, including heif_deinit, and passes on only the bytes. If it
  // produced none, check_exiv2() skips the AVIF part and reports it as failed.
  check_exiv2(check_heif());
  check_libraw();

  // A missing font is a property of the system, not of the libraries, so it is printed without
  // counting as a failure.
  if (auto font = some_truetype_font())
    check_text(*font);
  else
    std::printf(
        "text: skipped, no TrueType font in the Windows Fonts folder, Wine's or the host's\n");
  // Also serves as spdlog's own check, so it stands last, when the count is final.
  spdlog::info("dependency probe: {} failed", failures);
  return failures == 0 ? 0 : 1;
}
