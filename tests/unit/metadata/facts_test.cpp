// read_facts on real files made by other programs: the date taken of each
// kind of file, the camera's record, broken and missing metadata; and the
// strict reading of EXIF dates.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/metadata.hpp"
#include "support/temp_dir.hpp"
#include "unit/metadata/dates_fixture.hpp"

namespace parvex_lib::metadata {
namespace {

using parvex_test::dated_file;
using parvex_test::wall;

TEST(ReadFacts, FindsTheDateTakenInEveryKindOfFile) {
  struct Case {
    const char* file;
    std::optional<DateTime> taken;
  };
  const Case cases[] = {
      // DateTimeOriginal wins over the later creation date beside it.
      {"taken.jpg", wall(2024, 3, 15, 14, 5, 9)},
      // Without DateTimeOriginal, the creation date (DateTimeDigitized).
      {"created_only.jpg", wall(2023, 11, 2, 9, 10, 11)},
      {"taken.tif", wall(2020, 2, 29, 23, 59, 58)},
      {"taken.heic", wall(2023, 7, 1, 8, 30, 0)},
      // XMP's CreateDate, its zone (+02:00) not applied.
      {"xmp_only.png", wall(2021, 5, 6, 7, 8, 9)},
      // The movie header's creation time, recorded in UTC, used as it is.
      {"movie.mp4", wall(2022, 12, 24, 18, 0, 0)},
      {"no_date.jpg", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_facts(dated_file(c.file)).taken, c.taken) << c.file;
}

TEST(ReadFacts, ReadsAPhonesRawPhoto) {
  // A DNG an iPhone 12 Pro wrote (from exiv2's own test data, pixels pruned).
  Facts facts = read_facts(std::filesystem::path(PARVEX_TEST_DATA_DIR) / "formats" / "iphone.dng");
  EXPECT_EQ(facts.taken, wall(2020, 12, 29, 14, 24, 45));
  EXPECT_EQ(facts.value(Field::CameraMake), std::optional<std::string>("Apple"));
  EXPECT_EQ(facts.value(Field::CameraModel), std::optional<std::string>("iPhone 12 Pro"));
  EXPECT_EQ(facts.value(Field::Width), std::optional<std::string>("4032"));
  EXPECT_EQ(facts.value(Field::Height), std::optional<std::string>("3024"));
  EXPECT_EQ(facts.value(Field::Exposure), std::optional<std::string>("1-5556s"));
  EXPECT_EQ(facts.value(Field::Aperture), std::optional<std::string>("f1.6"));
  EXPECT_EQ(facts.value(Field::Iso), std::optional<std::string>("32"));
  EXPECT_EQ(facts.value(Field::FocalLength), std::optional<std::string>("4.2mm"));
  // The lens's "f/1.6": a "/" cannot stand in a file name.
  EXPECT_EQ(facts.value(Field::Lens),
            std::optional<std::string>("iPhone 12 Pro back triple camera 4.2mm f-1.6"));
}

TEST(ReadFacts, GivesEachFieldOfTheCamerasRecordAsTextForAName) {
  Facts facts = read_facts(dated_file("camera.jpg"));
  const std::pair<Field, const char*> expected[] = {
      {Field::CameraMake, "Parvex Optics"},
      {Field::CameraModel, "PX-100"},
      {Field::Lens, "PX 50mm F1.8"},
      {Field::Iso, "400"},
      {Field::FocalLength, "50mm"},
      {Field::Aperture, "f2.8"},
      {Field::Exposure, "1-250s"},
      {Field::Width, "16"},
      {Field::Height, "16"},
  };
  for (auto [field, value] : expected)
    EXPECT_EQ(facts.value(field), std::optional<std::string>(value)) << field_name(field);
  EXPECT_EQ(facts.taken, wall(2022, 8, 9, 17, 45, 30));
}

TEST(ReadFacts, WritesLongExposuresFractionsAndTheApexApertureAsTheyAreMeant) {
  Facts facts = read_facts(dated_file("camera_slow.jpg"));
  const std::pair<Field, std::optional<std::string>> expected[] = {
      {Field::Exposure, "2.5s"}, {Field::FocalLength, "4.3mm"},     {Field::Aperture, "f4"},
      {Field::Iso, "6400"},      {Field::CameraMake, std::nullopt}, {Field::Lens, std::nullopt},
  };
  for (const auto& [field, value] : expected)
    EXPECT_EQ(facts.value(field), value) << field_name(field);
  EXPECT_EQ(facts.taken, std::nullopt);
}

TEST(ReadFacts, AFileWithoutARecordHasOnlyItsPixelSize) {
  Facts facts = read_facts(dated_file("no_date.jpg"));
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    auto field = static_cast<Field>(i);
    bool is_size = field == Field::Width || field == Field::Height;
    EXPECT_EQ(facts.value(field).has_value(), is_size) << field_name(field);
  }
}

TEST(ReadFacts, ReadsFilesWhoseNamesNoCodePageHolds) {
  parvex_test::TempDir dir;
  auto photo = parvex_test::copy_dated_file("taken.jpg", dir.path(), "相片 – 東京.jpg");
  auto movie = parvex_test::copy_dated_file("movie.mp4", dir.path(), "видео 相片.mp4");
  EXPECT_EQ(read_facts(photo).taken, wall(2024, 3, 15, 14, 5, 9));
  EXPECT_EQ(read_facts(movie).taken, wall(2022, 12, 24, 18, 0, 0));
}

TEST(ReadFacts, AHeifImageHasThePixelSizeOfTheWholeImageNotOfItsFirstTile) {
  // heif-enc stores the 16 × 16 picture as a grid of one 64 × 64 tile.
  Facts facts = read_facts(dated_file("taken.heic"));
  EXPECT_EQ(facts.value(Field::Width), std::optional<std::string>("16"));
  EXPECT_EQ(facts.value(Field::Height), std::optional<std::string>("16"));
}

TEST(ReadFacts, BrokenOrMissingMetadataGivesNoFactsAndNeverFails) {
  parvex_test::TempDir dir;
  parvex_test::write_text(dir / "not_a_photo.jpg", "plain text, no JPEG");
  parvex_test::write_text(dir / "notes.txt", "2024:03:15 14:05:09");
  const std::filesystem::path files[] = {
      // The EXIF block is cut short in its first directory.
      dated_file("broken_exif.jpg"),
      dir / "not_a_photo.jpg",
      dir / "notes.txt",
      dir / "missing.jpg",
  };
  for (const auto& file : files) {
    Facts facts = read_facts(file);
    EXPECT_EQ(facts.taken, std::nullopt) << file;
    for (Field field : {Field::CameraMake, Field::CameraModel, Field::Iso, Field::Exposure})
      EXPECT_EQ(facts.value(field), std::nullopt) << file << " " << field_name(field);
  }
}

// A box of an ISO media file: its size, its type, what it holds.
std::string box(std::string_view type, std::string_view content) {
  const std::size_t size = 8 + content.size();
  std::string out;
  for (int shift : {24, 16, 8, 0})
    out += static_cast<char>(size >> shift & 0xFF);
  return out.append(type).append(content);
}

std::string big_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i)
    out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// A track header of version 0 for a picture of `width` x `height` (0 x 0
// for sound): 76 bytes, then the size in 16.16 fixed point.
std::string track(std::uint32_t width, std::uint32_t height) {
  std::string tkhd =
      std::string(76, '\0') + big_endian(width << 16, 4) + big_endian(height << 16, 4);
  return box("trak", box("tkhd", tkhd));
}

TEST(ReadFacts, ReadsAMoviesCreationTimeInEitherVersionAndItsPictureSize) {
  parvex_test::TempDir dir;
  // 2022-12-24 18:00:00 UTC in seconds since 1904, as a camera writes it.
  constexpr std::uint64_t kCreated = 3754749600;
  const std::string ftyp = box("ftyp", "isom\0\0\2\0isomiso2mp41");
  const std::string v0 = std::string(4, '\0') + big_endian(kCreated, 4) + std::string(92, '\0');
  const std::string v1 =
      std::string("\1\0\0\0", 4) + big_endian(kCreated, 8) + std::string(104, '\0');
  // The sound first, whose header has no picture; then the picture.
  parvex_test::write_text(dir / "v1.mov",
                          ftyp + box("moov", box("mvhd", v1) + track(0, 0) + track(1920, 1080)) +
                              box("mdat", "frames"));
  // The data first, the header after it.
  parvex_test::write_text(dir / "v0.mp4",
                          ftyp + box("mdat", "frames") + box("moov", box("mvhd", v0)));
  // The header first, then data that runs to the end of the file (size 0).
  std::string data_to_end = ftyp + box("moov", box("mvhd", v0)) + box("mdat", "frames");
  data_to_end.replace(data_to_end.size() - 14, 4, std::string(4, '\0'));
  parvex_test::write_text(dir / "data_to_end.mp4", data_to_end);

  Facts v1_facts = read_facts(dir / "v1.mov");
  EXPECT_EQ(v1_facts.taken, wall(2022, 12, 24, 18, 0, 0));
  EXPECT_EQ(v1_facts.value(Field::Width), std::optional<std::string>("1920"));
  EXPECT_EQ(v1_facts.value(Field::Height), std::optional<std::string>("1080"));
  for (const char* file : {"v0.mp4", "data_to_end.mp4"}) {
    Facts facts = read_facts(dir / file);
    EXPECT_EQ(facts.taken, wall(2022, 12, 24, 18, 0, 0)) << file;
    EXPECT_EQ(facts.value(Field::Width), std::nullopt) << file;
  }
}

// exiv2's movie readers believe a box's size and read on past the end of
// the file for as long as it says (minutes, for the first two files: found
// by the fuzz target metadata_read); such a movie is refused at once.
TEST(ReadFacts, AMovieWhoseBoxesOverrunTheirParentGivesNoFacts) {
  parvex_test::TempDir dir;
  const std::string movie = parvex_test::read_text(dated_file("movie.mp4"));
  const std::size_t mvhd = movie.find("mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  std::string nested = movie;  // the header box claims 2 GiB inside its "moov"
  nested.replace(mvhd - 4, 4, "\x7F\xFF\xFF\xFF");
  std::string tiny = movie;  // a box smaller than its own header
  tiny.replace(mvhd - 4, 4, std::string("\0\0\0\4", 4));
  parvex_test::write_text(dir / "nested.mp4", nested);
  parvex_test::write_text(dir / "tiny.mp4", tiny);
  parvex_test::write_text(dir / "cut.mov", movie.substr(0, movie.size() - 10));
  const std::filesystem::path files[] = {
      std::filesystem::path(PARVEX_TEST_DATA_DIR) / "fuzz" / "mp4-box-past-the-end.mp4",
      // exiv2 read the box "tvmo" of size 0 as a header alone, and the
      // bytes after it as a movie header of 1.8 GB.
      std::filesystem::path(PARVEX_TEST_DATA_DIR) / "fuzz" /
          "mp4-header-only-box-then-a-2GB-header.mp4",
      dir / "nested.mp4",
      dir / "tiny.mp4",
      dir / "cut.mov",
  };
  for (const auto& file : files)
    EXPECT_EQ(read_facts(file).taken, std::nullopt) << file;

  // The same bytes with a first box exiv2 takes for QuickTime's, under the
  // name of a photo: exiv2 chose its movie reader by the content.
  std::string disguised = parvex_test::read_text(files[1]).replace(4, 4, "free");
  parvex_test::write_text(dir / "movie.jpg", disguised);
  EXPECT_EQ(read_facts(dir / "movie.jpg").taken, std::nullopt);
  EXPECT_FALSE(Carried::read(disguised, "movie.jpg").has_metadata());

  parvex_test::write_text(dir / "whole.mp4", movie);
  EXPECT_EQ(read_facts(dir / "whole.mp4").taken, wall(2022, 12, 24, 18, 0, 0));
}

TEST(ParseExifDate, ReadsOnlyRealDatesInTheExactForm) {
  struct Case {
    const char* text;
    std::optional<DateTime> date;
  };
  const Case cases[] = {
      {"2024:03:15 14:05:09", wall(2024, 3, 15, 14, 5, 9)},
      {" 2024:03:15 14:05:09 ", wall(2024, 3, 15, 14, 5, 9)},
      {"2024:02:29 00:00:00", wall(2024, 2, 29, 0, 0, 0)},
      {"9999:12:31 23:59:59", wall(9999, 12, 31, 23, 59, 59)},
      // A clock that was never set.
      {"0000:00:00 00:00:00", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
      {"2023:02:29 12:00:00", std::nullopt},
      {"2024:13:01 12:00:00", std::nullopt},
      {"2024:04:31 12:00:00", std::nullopt},
      {"2024:03:00 12:00:00", std::nullopt},
      {"2024:03:15 24:00:00", std::nullopt},
      {"2024:03:15 12:60:00", std::nullopt},
      {"2024:03:15 12:00:60", std::nullopt},
      {"2024-03-15 14:05:09", std::nullopt},
      {"2024:03:15T14:05:09", std::nullopt},
      {"2024:03:15 14:05", std::nullopt},
      {"2024:03:15 14:05:09Z", std::nullopt},
      {"2024:3:15 14:05:09", std::nullopt},
      {"+024:03:15 14:05:09", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_exif_date(c.text), c.date) << '"' << c.text << '"';
}

TEST(Fields, EachNameStandsForItsFieldAndNoOtherTextDoes) {
  const char* const names[] = {"camera_make", "camera_model", "lens",  "iso",   "focal_length",
                               "aperture",    "exposure",     "width", "height"};
  ASSERT_EQ(std::size(names), kFieldCount);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    EXPECT_EQ(field_from_name(names[i]), static_cast<Field>(i)) << names[i];
    EXPECT_EQ(field_name(static_cast<Field>(i)), names[i]);
  }
  for (const char* other : {"Camera_Make", "camera make", "", "model", "iso "})
    EXPECT_EQ(field_from_name(other), std::nullopt) << other;
}

TEST(MayCarryDate, NamesPhotosAndMoviesByTheirExtensionInAnyCase) {
  for (const char* yes : {"a.jpg", "/d/B.JPEG", "c.HEIC", "d.avif", "e.tif", "f.png", "g.webp",
                          "h.CR3", "i.nef", "j.dng", "k.mp4", "l.MOV", "C:\\p\\x.Jpg"})
    EXPECT_TRUE(may_carry_date(yes)) << yes;
  for (const char* no :
       {"a.txt", "b.gif", "c.bmp", "jpg", ".jpg", "/d.jpg/readme", "e.mkv", "f.jpg.txt", ""})
    EXPECT_FALSE(may_carry_date(no)) << no;
}

}  // namespace
}  // namespace parvex_lib::metadata
