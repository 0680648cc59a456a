#pragma once

// What a photo or video says of itself: its EXIF, XMP and IPTC, and its ICC
// colour profile, read and written with exiv2. Nothing here parses a
// metadata block by hand.
//
// Two uses:
//
//   // The facts a rename rule or a sort asks of a file: the date taken,
//   // the camera, the exposure.
//   metadata::Facts facts = metadata::read_facts(path);
//   if (facts.taken) ...;
//   if (auto model = facts.value(metadata::Field::CameraModel)) ...;
//
//   // The blocks an image output carries over from its input.
//   metadata::Carried carried = metadata::Carried::read(input_bytes, path_text);
//   if (strip) carried.strip();                  // EXIF, XMP, IPTC go; the ICC stays
//   carried.make_true_of(width, height);         // Orientation 1, the new size, no thumbnail
//   std::string out = carried.write_into_jpeg(std::move(encoded));
//
// Broken metadata never fails a caller: what cannot be parsed is left out
// and a warning is logged (target "parvex_lib::metadata").

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parvex_lib::metadata {

// ---- Facts ---------------------------------------------------------------------

// A wall-clock date and time as the camera recorded it, in no time zone.
struct DateTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// The values the "metadata" rename rule can insert, in the order of their
// names: "camera_make", "camera_model", "lens", "iso", "focal_length",
// "aperture", "exposure", "width", "height".
enum class Field {
  CameraMake,
  CameraModel,
  Lens,
  Iso,
  FocalLength,
  Aperture,
  Exposure,
  Width,
  Height
};
inline constexpr std::size_t kFieldCount = 9;

// The field a name stands for; nothing for any other text (compared exactly).
std::optional<Field> field_from_name(std::string_view name);
std::string_view field_name(Field field);

// What a file says of itself, each as text fit for a file name: the make
// and model as written (trimmed), the lens model, ISO "400", focal length
// "50mm", aperture "f2.8", exposure "1-250s" or "2s" (a "/" cannot stand in
// a file name), width and height in pixels "4032". In the camera's own
// texts each character no file name can hold becomes "-" and control
// characters are dropped.
struct Facts {
  // EXIF DateTimeOriginal, else the creation date (EXIF DateTimeDigitized,
  // XMP CreateDate); for a movie (MP4, MOV), its header's creation time.
  std::optional<DateTime> taken;
  std::array<std::optional<std::string>, kFieldCount> values{};

  const std::optional<std::string>& value(Field field) const {
    return values[static_cast<std::size_t>(field)];
  }
};

// Reads the file's metadata once: JPEG, PNG, TIFF, WebP, HEIC/HEIF, AVIF,
// the camera RAW formats exiv2 reads, MP4 and MOV (those may_carry_date
// names; a file of another extension is not opened). A file that cannot be
// read, or has no metadata, gives empty facts; never fails.
Facts read_facts(const std::filesystem::path& path);

// Whether a file of this name is of a kind that records a date taken, by
// the extension of its last component in any case: JPEG, PNG, TIFF, WebP,
// HEIC/HEIF, AVIF, the camera RAW formats, MP4 and MOV. Callers that list
// many files read the facts of these only.
bool may_carry_date(std::string_view path);

// Reads an EXIF date, "YYYY:MM:DD HH:MM:SS" exactly (blanks around it
// ignored); nothing for any other form, for the zeros cameras write when
// their clock was never set, and for a field out of range (month 13, 30
// February, hour 24).
std::optional<DateTime> parse_exif_date(std::string_view text);

// The instant whose UTC clock shows `wall`, for the date formatter, which
// writes the fields of a UTC time: the fields come out as they were.
std::chrono::sys_seconds as_sys_seconds(const DateTime& wall);

// `when` (UTC) written by a bracketed format description, the language of
// the Date rename rule and of the date folders of a sort. The three fixed
// layouts "YYYYMMDD", "YYYY-MM-DD" and "YYYY-MM-DD_HH-mm-ss" stand for
// "[year][month][day]", "[year]-[month]-[day]" and
// "[year]-[month]-[day]_[hour]-[minute]-[second]". Components: [year]
// (padding, repr:full|last_two, sign), [month] (padding,
// repr:numerical|long|short), [day], [hour] (padding, repr:24|12),
// [minute], [second], [subsecond digits:1-9|1+], [period] (case),
// [weekday] (repr:long|short|sunday|monday, one_indexed), [ordinal],
// [unix_timestamp] (precision, sign); padding is zero|space|none. A
// backslash takes the next "[", "]" or "\" literally. A description that
// cannot be read yields `format` itself; one that can be read but not
// written for this time (a year beyond ±9999) yields "". `nanosecond` is
// the fraction of the second, 0 to 999999999.
std::string format_date(std::string_view format, std::chrono::sys_seconds when,
                        std::uint32_t nanosecond = 0);

// ---- Carrying metadata into an output -------------------------------------------

// The EXIF, XMP and IPTC of an input and its ICC profile, as an output will
// carry them.
class Carried {
 public:
  Carried();
  ~Carried();
  Carried(Carried&&) noexcept;
  Carried& operator=(Carried&&) noexcept;
  Carried(const Carried&);
  Carried& operator=(const Carried&);

  // Reads the blocks of an image file's bytes (any format exiv2 reads);
  // `what` names the file in the warning logged when a block is broken.
  static Carried read(std::string_view file_bytes, std::string_view what);

  // Whether there is EXIF, XMP or IPTC to carry.
  bool has_metadata() const;
  // The ICC profile, empty when there is none.
  const std::string& icc() const;
  void set_icc(std::string profile);

  // Drops EXIF, XMP and IPTC (GPS with them); keeps the ICC profile.
  void strip();
  // Makes the kept EXIF and XMP true of pixels written upright at `width` ×
  // `height`: Orientation 1, the pixel dimensions, no embedded thumbnail.
  void make_true_of(std::uint32_t width, std::uint32_t height);

  // `encoded` (a whole JPEG file) with the blocks and the ICC profile
  // written into it: APP1 Exif and XMP, APP13 IPTC, APP2 ICC. When exiv2
  // cannot write them, logs a warning and returns `encoded` as it was.
  // (PNG, WebP and AVIF outputs take exif_block(), xmp_packet() and icc()
  // into their own chunks or items.)
  std::string write_into_jpeg(std::string encoded) const;

  // For encoders that write metadata themselves (HEIF/AVIF): the EXIF as a
  // TIFF-structured block (from its "II*\0" or "MM\0*" header on), and the
  // XMP packet; empty when there is none.
  std::string exif_block() const;
  std::string xmp_packet() const;

 private:
  struct Blocks;
  static void add_heif_items(Blocks& blocks, std::string_view file_bytes, std::string_view what);
  std::unique_ptr<Blocks> m_blocks;
};

}  // namespace parvex_lib::metadata
