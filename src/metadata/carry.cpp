// The EXIF, XMP, IPTC and ICC profile an image output carries over from its
// input, read and written with exiv2.

#include <fmt/format.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "diagnostics/diagnostics.hpp"
#include "metadata/exiv2_setup.hpp"
#include "metadata/heif_items.hpp"
#include "metadata/metadata.hpp"

namespace parvex_lib::metadata {

// Collects the metadata and colour profile found in an input's bytes into one Blocks value, then
// hands it to an output, either merged into finished JPEG bytes or as separate EXIF and XMP
// blocks. Reading goes through exiv2, and for HEIF input libheif fills the blocks that are still
// empty. Between reading and writing, a caller can replace the profile, strip the metadata or fit
// it to the output's pixel size. An exiv2 exception caught here costs metadata and a logged
// warning, not the image.
struct Carried::Blocks {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
  std::string icc;
};

namespace {

// Nothing is copied: the pointer is good for as long as the memory behind the view.
const Exiv2::byte* bytes_of(std::string_view text) {
  return reinterpret_cast<const Exiv2::byte*>(text.data());
}

void warn(std::string_view message) {
  diagnostics::log(diagnostics::Level::Warn, detail::kLogTarget, message);
}

// Tags of the first image directory that describe how a TIFF-structured
// input (TIFF, DNG and the other RAW formats) lays out its own pixels;
// written into another file they would describe pixels that are not there.
constexpr std::uint16_t kLayoutTags[] = {
    0x00fe, 0x00ff, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x010a, 0x0111,
    0x0115, 0x0116, 0x0117, 0x011c, 0x013d, 0x0142, 0x0143, 0x0144, 0x0145,
    0x014a, 0x0152, 0x0153, 0x0201, 0x0202, 0x0211, 0x0212, 0x0213, 0x8773,
};
// DNG's own tags (colour matrices, the raw's crop and levels, ...).
constexpr std::uint16_t kFirstDngTag = 0xc612;
constexpr std::uint16_t kLastDngTag = 0xcd3f;

// Decides by group first, then by tag number within the "Image" group. Groups such as "Photo" fall
// through to false and are kept.
bool describes_other_pixels(const Exiv2::Exifdatum& datum) {
  const std::string group = datum.groupName();
  if (group == "Thumbnail" || group == "Image2" || group == "Image3" ||
      group.starts_with("SubImage") || group.starts_with("SubThumb"))
    return true;
  if (group != "Image")
    return false;
  const std::uint16_t tag = datum.tag();
  if (tag >= kFirstDngTag && tag <= kLastDngTag)
    return true;
  return std::find(std::begin(kLayoutTags), std::end(kLayoutTags), tag) != std::end(kLayoutTags);
}

// Corrects a property the input already had and adds none, so XMP that never stated a size does
// not start to.
void set_if_present(Exiv2::XmpData& xmp, const char* key, const std::string& value) {
  if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end())
    xmp[key] = value;
}

}  // namespace

// What exiv2 missed of a HEIF file, from libheif: its EXIF, XMP and profile.
void Carried::add_heif_items(Blocks& blocks, std::string_view file_bytes, std::string_view what) {
  detail::HeifItems items = detail::read_heif_items(file_bytes);
  try {
    // An EXIF block exiv2 did read wins; libheif's copy fills a gap and is never merged into it.
    if (blocks.exif.empty() && !items.exif.empty())
      Exiv2::ExifParser::decode(blocks.exif, bytes_of(items.exif),
                                static_cast<std::uint32_t>(items.exif.size()));
    if (blocks.xmp.empty() && !items.xmp.empty())
      Exiv2::XmpParser::decode(blocks.xmp, items.xmp);
  } catch (const std::exception& e) {
    // A failure in either decode empties both blocks, so nothing half-decoded is carried over. The
    // profile below is still taken.
    warn(fmt::format("metadata of {} left out: {}", what, e.what()));
    blocks.exif.clear();
    blocks.xmp.clear();
  }
  if (blocks.icc.empty())
    blocks.icc = std::move(items.icc);
}

Carried::Carried() : m_blocks(std::make_unique<Blocks>()) {}
// The destructor and the moves are defined here, where Blocks is complete, because deleting one
// needs the full type. A moved-from Carried has no Blocks: it may be destroyed or assigned to, but
// its other methods would dereference null.
Carried::~Carried() = default;
Carried::Carried(Carried&&) noexcept = default;
Carried& Carried::operator=(Carried&&) noexcept = default;
Carried::Carried(const Carried& other) : m_blocks(std::make_unique<Blocks>(*other.m_blocks)) {}
Carried& Carried::operator=(const Carried& other) {
  // The copy is built before the old Blocks is released, so a failed allocation leaves this object
  // as it was.
  if (this != &other)
    m_blocks = std::make_unique<Blocks>(*other.m_blocks);
  return *this;
}

Carried Carried::read(std::string_view file_bytes, std::string_view what) {
  detail::prepare_exiv2();
  Carried carried;
  try {
    // MemIo reads the caller's bytes in place, so file_bytes must stay valid while image is in
    // use. What is kept is moved or copied into the blocks before image goes.
    auto image = detail::open_exiv2_image(Exiv2::BasicIo::AutoPtr(
        new Exiv2::MemIo(bytes_of(file_bytes), static_cast<long>(file_bytes.size()))));
    if (image.get() == nullptr)
      return carried;
    image->readMetadata();
    Blocks& b = *carried.m_blocks;
    b.exif = std::move(image->exifData());
    b.xmp = std::move(image->xmpData());
    b.iptc = std::move(image->iptcData());
    if (image->iccProfileDefined()) {
      const Exiv2::DataBuf* icc = image->iccProfile();
      b.icc.assign(reinterpret_cast<const char*>(icc->pData_),
                   static_cast<std::size_t>(icc->size_));
    }
  } catch (const std::exception& e) {
    // An unknown format is no fault of the file's; anything else is broken
    // metadata, which the output goes without.
    warn(fmt::format("metadata of {} left out: {}", what, e.what()));
    // A fresh object drops whatever was stored before the exception, and the libheif step below is
    // skipped too.
    return Carried{};
  }
  if (detail::looks_like_heif(file_bytes))
    add_heif_items(*carried.m_blocks, file_bytes, what);
  return carried;
}

// The ICC profile does not count as metadata here, so write_into_jpeg tests it separately.
bool Carried::has_metadata() const {
  return !m_blocks->exif.empty() || !m_blocks->xmp.empty() || !m_blocks->iptc.empty();
}

const std::string& Carried::icc() const {
  return m_blocks->icc;
}

void Carried::set_icc(std::string profile) {
  m_blocks->icc = std::move(profile);
}

// Leaves the ICC profile in place, since the colours of the pixels still depend on it.
void Carried::strip() {
  m_blocks->exif.clear();
  m_blocks->xmp.clear();
  m_blocks->iptc.clear();
}

void Carried::make_true_of(std::uint32_t width, std::uint32_t height) {
  try {
    Exiv2::ExifData& exif = m_blocks->exif;
    if (!exif.empty()) {
      // The embedded thumbnail shows the input's picture, not the output's.
      Exiv2::ExifThumb(exif).erase();
      for (auto it = exif.begin(); it != exif.end();)
        it = describes_other_pixels(*it) ? exif.erase(it) : std::next(it);
      // Orientation 1 means the pixels are shown as stored, so the output must already be turned
      // upright. An absent tag is not added.
      if (exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")) != exif.end())
        exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
      // Unlike the orientation, the size is written even where the input had none, but not into an
      // EXIF block that was empty from the start.
      exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
      exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
    }
    Exiv2::XmpData& xmp = m_blocks->xmp;
    set_if_present(xmp, "Xmp.tiff.Orientation", "1");
    set_if_present(xmp, "Xmp.exif.PixelXDimension", std::to_string(width));
    set_if_present(xmp, "Xmp.exif.PixelYDimension", std::to_string(height));
    set_if_present(xmp, "Xmp.tiff.ImageWidth", std::to_string(width));
    set_if_present(xmp, "Xmp.tiff.ImageLength", std::to_string(height));
  } catch (const std::exception& e) {
    warn(fmt::format("EXIF left out: it could not be brought up to date: {}", e.what()));
    m_blocks->exif.clear();
  }
}

std::string Carried::write_into_jpeg(std::string encoded) const {
  if (!has_metadata() && m_blocks->icc.empty())
    return encoded;
  detail::prepare_exiv2();
  try {
    // The image works on encoded without changing it, so the early return and the catch below can
    // still hand back the original bytes.
    auto image = Exiv2::ImageFactory::open(bytes_of(encoded), static_cast<long>(encoded.size()));
    if (image.get() == nullptr)
      return encoded;
    image->setExifData(m_blocks->exif);
    image->setXmpData(m_blocks->xmp);
    image->setIptcData(m_blocks->iptc);
    if (!m_blocks->icc.empty()) {
      // setIccProfile takes a DataBuf, so the profile is copied. The false skips exiv2's own check
      // of the profile.
      Exiv2::DataBuf profile(bytes_of(m_blocks->icc), static_cast<long>(m_blocks->icc.size()));
      image->setIccProfile(profile, false);
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // Writing leaves the position elsewhere, and the read below has to start at the first byte.
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
    return std::string(reinterpret_cast<const char*>(written.pData_),
                       static_cast<std::size_t>(written.size_));
  } catch (const std::exception& e) {
    warn(fmt::format("metadata not written into the output: {}", e.what()));
    return encoded;
  }
}

// An empty string means there is no EXIF to write or that encoding failed; the failure is also
// logged.
std::string Carried::exif_block() const {
  if (m_blocks->exif.empty())
    return {};
  detail::prepare_exiv2();
  try {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, m_blocks->exif);
    return std::string(blob.begin(), blob.end());
  } catch (const std::exception& e) {
    warn(fmt::format("EXIF left out: {}", e.what()));
    return {};
  }
}

std::string Carried::xmp_packet() const {
  if (m_blocks->xmp.empty())
    return {};
  detail::prepare_exiv2();
  std::string packet;
  // This call reports failure by its return value, where zero is success.
  if (Exiv2::XmpParser::encode(packet, m_blocks->xmp) != 0) {
    warn("XMP left out: it could not be written");
    return {};
  }
  return packet;
}

}  // namespace parvex_lib::metadata
