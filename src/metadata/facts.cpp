// The facts a rename rule or a sort asks of a photo or video: the date it
// was taken, the camera, the exposure, the pixel size. exiv2 reads them.

#include <fmt/format.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

#include "diagnostics/diagnostics.hpp"
#include "metadata/exiv2_setup.hpp"
#include "metadata/heif_items.hpp"
#include "metadata/metadata.hpp"
#include "metadata/movie_header.hpp"
#include "platform/platform.hpp"

namespace parvex_lib::metadata {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "camera_make", "camera_model", "lens",  "iso",   "focal_length",
    "aperture",    "exposure",     "width", "height"};

constexpr std::string_view kMovieExtensions[] = {"mp4", "mov", "m4v", "3gp"};
constexpr std::string_view kHeifExtensions[] = {"heic", "heif", "hif", "avif"};
constexpr std::string_view kDatedExtensions[] = {
    "jpg", "jpeg", "jfif", "jpe", "png", "tif", "tiff", "webp", "heic", "heif",
    "hif", "avif", "dng",  "cr2", "cr3", "crw", "nef",  "nrw",  "arw",  "srf",
    "sr2", "raf",  "orf",  "rw2", "pef", "srw", "mp4",  "mov",  "m4v",  "3gp"};

// ---- Names ----------------------------------------------------------------------

// The text after the last dot of the last component, in ASCII lower case;
// empty when there is none.
std::string lower_extension(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return {};
  std::string extension(name.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return extension;
}

bool is_one_of(std::string_view extension, std::span<const std::string_view> list) {
  return std::ranges::find(list, extension) != list.end();
}

// ---- Dates ----------------------------------------------------------------------

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos)
    return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// The number written by `digits` decimal digits at `at`; nothing when any
// of them is not a digit.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size())
    return std::nullopt;
  int value = 0;
  for (char c : text.substr(at, digits)) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<DateTime> checked(const DateTime& d) {
  year_month_day date{year{d.year}, month{static_cast<unsigned>(d.month)},
                      day{static_cast<unsigned>(d.day)}};
  if (d.year < 1 || !date.ok() || d.hour > 23 || d.minute > 59 || d.second > 59)
    return std::nullopt;
  return d;
}

// Reads "YYYY?MM?DD?HH:MM" with the given separators, and ":SS" after it
// when `seconds` says so; the place after what was read goes to `end`.
std::optional<DateTime> read_date(std::string_view text, char date_separator, char middle,
                                  bool seconds, std::size_t& end) {
  auto sep = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
  if (!sep(4, date_separator) || !sep(7, date_separator) || !sep(10, middle) || !sep(13, ':'))
    return std::nullopt;
  auto y = digits_at(text, 0, 4), mo = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
  auto h = digits_at(text, 11, 2), mi = digits_at(text, 14, 2);
  std::optional<int> s = 0;
  end = 16;
  if (seconds) {
    s = sep(16, ':') ? digits_at(text, 17, 2) : std::nullopt;
    end = 19;
  }
  if (!y || !mo || !d || !h || !mi || !s)
    return std::nullopt;
  return checked(DateTime{*y, *mo, *d, *h, *mi, *s});
}

// An XMP date: "YYYY-MM-DDTHH:MM", seconds and their fraction optional,
// then a zone or none. The wall-clock part is kept as it is, as EXIF's.
std::optional<DateTime> parse_xmp_date(std::string_view text) {
  text = trimmed(text);
  std::size_t end = 0;
  bool seconds = text.size() >= 19 && text[16] == ':';
  auto date = read_date(text, '-', 'T', seconds, end);
  if (!date)
    return std::nullopt;
  std::string_view rest = text.substr(end);
  if (rest.starts_with('.')) {
    std::size_t digits = rest.find_first_not_of("0123456789", 1);
    rest.remove_prefix(digits == std::string_view::npos ? rest.size() : digits);
  }
  if (rest.empty() || rest == "Z")
    return date;
  bool zone = rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' &&
              digits_at(rest, 1, 2) && digits_at(rest, 4, 2);
  return zone ? date : std::nullopt;
}

// A movie header's creation time: seconds since 1904-01-01, 0 when the
// writer left it unset. The header records UTC; it is used as it is, as
// the wall-clock time of a photo is, with no zone applied.
std::optional<DateTime> movie_date(std::uint64_t value) {
  constexpr std::uint64_t kInTheYear10000 = 255'500'000'000;  // checked() refuses it
  if (value == 0 || value > kInTheYear10000)
    return std::nullopt;
  sys_seconds when = sys_days{1904y / January / 1} + seconds{static_cast<std::int64_t>(value)};
  sys_days day = floor<days>(when);
  year_month_day date{day};
  hh_mm_ss<seconds> clock{when - day};
  return checked(DateTime{
      static_cast<int>(date.year()), static_cast<int>(unsigned{date.month()}),
      static_cast<int>(unsigned{date.day()}), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count())});
}

// ---- Values ---------------------------------------------------------------------

// A number with at most one decimal, without a trailing ".0": 2.8, 50.
std::string short_decimal(double value) {
  std::string text = fmt::format("{:.1f}", value);
  if (text.ends_with(".0"))
    text.resize(text.size() - 2);
  return text;
}

std::optional<double> ratio(const Exiv2::Rational& r) {
  if (r.second == 0 || r.first <= 0 || r.second < 0)
    return std::nullopt;
  return static_cast<double>(r.first) / r.second;
}

// "1-250s" for a fraction of a second ("/" cannot stand in a file name),
// "0.6s" where it is no whole fraction, "2s" or "2.5s" from a second on.
std::string exposure_text(double seconds_open) {
  if (seconds_open >= 1.0)
    return short_decimal(seconds_open) + "s";
  double inverse = 1.0 / seconds_open;
  double whole = std::round(inverse);
  if (whole >= 2 && std::abs(inverse - whole) <= 0.05 * whole)
    return fmt::format("1-{}s", static_cast<long long>(whole));
  return short_decimal(seconds_open) + "s";
}

const Exiv2::Exifdatum* exif_value(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() || it->count() == 0 ? nullptr : &*it;
}

const Exiv2::Xmpdatum* xmp_value(const Exiv2::XmpData& xmp, const char* key) {
  auto it = xmp.findKey(Exiv2::XmpKey(key));
  return it == xmp.end() || it->count() == 0 ? nullptr : &*it;
}

// A camera's text made fit for a file name: each character no name can
// hold becomes "-" ("f/1.6" in a lens's name becomes "f-1.6", as "1/250"
// becomes "1-250"), control characters go, and so do blanks around it.
std::optional<std::string> text_of(const Exiv2::Exifdatum* datum) {
  if (datum == nullptr)
    return std::nullopt;
  constexpr std::string_view kNotInNames = "<>:\"/\\|?*";
  std::string text;
  for (char c : datum->toString()) {
    if (static_cast<unsigned char>(c) >= 0x20)
      text += kNotInNames.find(c) == std::string_view::npos ? c : '-';
  }
  text = std::string(trimmed(text));
  if (text.empty())
    return std::nullopt;
  return text;
}

std::optional<double> ratio_of(const Exiv2::Exifdatum* datum) {
  if (datum == nullptr)
    return std::nullopt;
  return ratio(datum->toRational(0));
}

std::optional<std::string> positive(long value) {
  if (value <= 0)
    return std::nullopt;
  return std::to_string(value);
}

std::optional<DateTime> date_taken(const Exiv2::ExifData& exif, const Exiv2::XmpData& xmp) {
  for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized"}) {
    if (const auto* datum = exif_value(exif, key); datum != nullptr) {
      if (auto date = parse_exif_date(datum->toString()))
        return date;
    }
  }
  for (const char* key : {"Xmp.exif.DateTimeOriginal", "Xmp.xmp.CreateDate"}) {
    if (const auto* datum = xmp_value(xmp, key); datum != nullptr) {
      if (auto date = parse_xmp_date(datum->toString()))
        return date;
    }
  }
  return std::nullopt;
}

std::optional<std::string> aperture(const Exiv2::ExifData& exif) {
  std::optional<double> f = ratio_of(exif_value(exif, "Exif.Photo.FNumber"));
  // The APEX value: f = 2^(value / 2).
  if (!f) {
    if (auto apex = ratio_of(exif_value(exif, "Exif.Photo.ApertureValue")))
      f = std::pow(2.0, *apex / 2.0);
  }
  if (!f)
    return std::nullopt;
  return "f" + short_decimal(*f);
}

std::optional<std::string> pixels(long measured, const Exiv2::ExifData& exif, const char* key) {
  if (measured > 0)
    return std::to_string(measured);
  const Exiv2::Exifdatum* datum = exif_value(exif, key);
  return datum == nullptr ? std::nullopt : positive(datum->toLong(0));
}

// The size of the pixels as the container says it; 0 where it does not.
struct PixelSize {
  long width = 0;
  long height = 0;
};

Facts facts_of(Exiv2::Image& image, PixelSize size) {
  const Exiv2::ExifData& exif = image.exifData();
  Facts facts;
  facts.taken = date_taken(exif, image.xmpData());
  auto set = [&](Field field, std::optional<std::string> value) {
    facts.values[static_cast<std::size_t>(field)] = std::move(value);
  };
  set(Field::CameraMake, text_of(exif_value(exif, "Exif.Image.Make")));
  set(Field::CameraModel, text_of(exif_value(exif, "Exif.Image.Model")));
  set(Field::Lens, text_of(exif_value(exif, "Exif.Photo.LensModel")));
  if (const auto* iso = exif_value(exif, "Exif.Photo.ISOSpeedRatings"))
    set(Field::Iso, positive(iso->toLong(0)));
  if (auto focal = ratio_of(exif_value(exif, "Exif.Photo.FocalLength")))
    set(Field::FocalLength, short_decimal(*focal) + "mm");
  set(Field::Aperture, aperture(exif));
  if (auto exposure = ratio_of(exif_value(exif, "Exif.Photo.ExposureTime")))
    set(Field::Exposure, exposure_text(*exposure));
  set(Field::Width, pixels(size.width, exif, "Exif.Photo.PixelXDimension"));
  set(Field::Height, pixels(size.height, exif, "Exif.Photo.PixelYDimension"));
  return facts;
}

// ---- Opening --------------------------------------------------------------------

// The name exiv2 opens `path` by, when it can name it: a build of exiv2
// without wide names takes narrow ones, which on Windows cannot name every
// file (a Chinese name under a Western code page, say).
std::optional<std::string> narrow_name(const std::filesystem::path& path) {
  try {
    std::string narrow = path.string();
    if (std::filesystem::path(narrow) == path)
      return narrow;
  } catch (const std::exception&) {
    // No narrow name: the file is read through the platform instead.
  }
  return std::nullopt;
}

// Where exiv2 reads the file from: the file itself, by its name; or, when
// exiv2 cannot name it, its bytes, read whole into `held`, which must
// outlive the reader.
Exiv2::BasicIo::AutoPtr file_io(const std::filesystem::path& path, std::string& held) {
#ifdef EXV_UNICODE_PATH
  return Exiv2::ImageFactory::createIo(path.wstring(), false);
#else
  if (auto narrow = narrow_name(path))
    return Exiv2::ImageFactory::createIo(*narrow, false);
  auto bytes = platform::read_file(path);
  if (!bytes)
    throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, platform::path_to_utf8(path),
                       bytes.error().display());
  held = std::move(*bytes);
  return Exiv2::BasicIo::AutoPtr(new Exiv2::MemIo(reinterpret_cast<const Exiv2::byte*>(held.data()),
                                                  static_cast<long>(held.size())));
#endif
}

// Anything but a movie, as exiv2 recognises it by its content.
Exiv2::Image::AutoPtr open_image(const std::filesystem::path& path, std::string& held) {
  return detail::open_exiv2_image(file_io(path, held));
}

// A movie's date and pixel size, from its header.
Facts movie_facts(const std::filesystem::path& path) {
  std::string held;
  Exiv2::BasicIo::AutoPtr io = file_io(path, held);
  if (io->open() != 0)
    throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, io->path(), Exiv2::strError());
  const detail::MovieHeader header = detail::read_movie_header(*io);
  io->close();
  Facts facts;
  facts.taken = movie_date(header.created);
  facts.values[static_cast<std::size_t>(Field::Width)] = positive(header.width);
  facts.values[static_cast<std::size_t>(Field::Height)] = positive(header.height);
  return facts;
}

// ---- HEIF ---------------------------------------------------------------------

// The pixel size of a HEIF or AVIF image, and its EXIF where exiv2 found
// none (see heif_items.hpp). A phone's photo says its size in its EXIF, so
// only other files are read a second time, by libheif. exiv2 0.27 gives
// the size of the first tile of a tiled image.
PixelSize heif_size(const std::filesystem::path& path, Exiv2::Image& image) {
  const Exiv2::ExifData& exif = image.exifData();
  if (!exif.empty() && exif_value(exif, "Exif.Photo.PixelXDimension") != nullptr)
    return {};
  auto bytes = platform::read_file(path);
  if (!bytes)
    return {};
  detail::HeifItems items = detail::read_heif_items(*bytes);
  if (exif.empty() && !items.exif.empty()) {
    Exiv2::ExifData decoded;
    Exiv2::ExifParser::decode(decoded, reinterpret_cast<const Exiv2::byte*>(items.exif.data()),
                              static_cast<std::uint32_t>(items.exif.size()));
    image.setExifData(decoded);
  }
  return {items.width, items.height};
}

// A file of no kind exiv2 knows, or one that is not there, is no fault of
// its metadata: those are noted at debug level only.
bool is_broken_metadata(const Exiv2::AnyError& e) {
  return e.code() != Exiv2::kerFileContainsUnknownImageType &&
         e.code() != Exiv2::kerDataSourceOpenFailed && e.code() != Exiv2::kerFileOpenFailed;
}

void note_failure(const std::filesystem::path& path, diagnostics::Level level,
                  std::string_view why) {
  diagnostics::log(level, detail::kLogTarget,
                   fmt::format("no facts read from {}: {}", platform::path_to_utf8(path), why));
}

}  // namespace

std::optional<Field> field_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == name)
      return static_cast<Field>(i);
  }
  return std::nullopt;
}

std::string_view field_name(Field field) {
  return kFieldNames[static_cast<std::size_t>(field)];
}

bool may_carry_date(std::string_view path) {
  return is_one_of(lower_extension(path), kDatedExtensions);
}

std::optional<DateTime> parse_exif_date(std::string_view text) {
  text = trimmed(text);
  std::size_t end = 0;
  if (text.size() != 19)
    return std::nullopt;
  return read_date(text, ':', ' ', true, end);
}

Facts read_facts(const std::filesystem::path& path) {
  // Other kinds record no date taken; a long video of another container,
  // say, is not worth opening.
  if (!may_carry_date(platform::path_to_utf8(path)))
    return {};
  detail::prepare_exiv2();
  try {
    if (is_one_of(lower_extension(platform::path_to_utf8(path)), kMovieExtensions))
      return movie_facts(path);
    std::string held;  // the file's bytes, when exiv2 reads them from memory
    Exiv2::Image::AutoPtr image = open_image(path, held);
    if (image.get() == nullptr)
      return {};
    image->readMetadata();
    if (is_one_of(lower_extension(platform::path_to_utf8(path)), kHeifExtensions))
      return facts_of(*image, heif_size(path, *image));
    return facts_of(*image, {image->pixelWidth(), image->pixelHeight()});
  } catch (const Exiv2::AnyError& e) {
    note_failure(path, is_broken_metadata(e) ? diagnostics::Level::Warn : diagnostics::Level::Debug,
                 e.what());
  } catch (const std::exception& e) {
    note_failure(path, diagnostics::Level::Warn, e.what());
  }
  return {};
}

sys_seconds as_sys_seconds(const DateTime& wall) {
  sys_days day{year{wall.year} / month{static_cast<unsigned>(wall.month)} /
               std::chrono::day{static_cast<unsigned>(wall.day)}};
  return day + hours{wall.hour} + minutes{wall.minute} + seconds{wall.second};
}

}  // namespace parvex_lib::metadata
