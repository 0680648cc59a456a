// A folder of phone and camera photos (JPEG, HEIC, a camera's DNG) put
// through `parvex apply` as a photographer would: renamed by the date each
// was taken, resized to WebP, and sorted into year/month folders by that
// date; every output keeps its date, camera, position and colour profile.
// Read back with exiv2 and, where it is installed, exiftool as a second
// opinion.

#include <gtest/gtest.h>
#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "integration/support/parvex_process.hpp"
#include "json/json.hpp"
#include "support/json_text.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;
namespace json = parvex_lib::json;

fs::path fixture(const char* relative) {
  return fs::path(PARVEX_TEST_DATA_DIR) / relative;
}

// An exported recipe: the date-taken name, a WebP of width 12, sorted by the
// date taken into year/month folders under `sorted`; with or without
// StripExif.
std::string recipe(const fs::path& sorted, bool strip) {
  std::string strip_op = strip ? R"({"type":"strip_exif","params":{}},)" : "";
  return R"({"id":"photos","name":"photos","rules":[)"
         R"({"type":"date","params":{"format":"[year][month][day]_[hour][minute][second]","source":"taken"},"enabled":true}],)"
         R"("image_ops":[)" +
         strip_op +
         R"({"type":"resize","params":{"width":12,"keep_aspect":true}},)"
         R"({"type":"convert","params":{"format":"webp","quality":80}}],)"
         R"("file_ops":[{"type":"classify_move","params":{"by":"taken","format":"[year]/[month]","destination":)" +
         json_quoted(sorted.string()) +
         R"(}}],"created_at":"2027-01-04T00:00:00.000Z","updated_at":"2027-01-04T00:00:00.000Z"})";
}

struct Photo {
  const char* fixture;
  const char* name;    // in the folder the user drops
  const char* output;  // below the sorted folder
  const char* taken;   // EXIF DateTimeOriginal
  const char* model;   // the camera
  bool has_gps;
  bool has_profile;
};

const Photo kPhotos[] = {
    {"photos/photo.jpg", "DSC_0042.jpg", "2024/03/20240315_140509.webp", "2024:03:15 14:05:09",
     "PX-1", true, true},
    {"dates/taken.heic", "IMG_1234.heic", "2023/07/20230701_083000.webp", "2023:07:01 08:30:00", "",
     false, false},
    {"formats/iphone.dng", "IMG_0007.dng", "2020/12/20201229_142445.webp", "2020:12:29 14:24:45",
     "iPhone 12 Pro", true, false},
    {"dates/camera.jpg", "P1000001.jpg", "2022/08/20220809_174530.webp", "2022:08:09 17:45:30",
     "PX-100", false, false},
};

struct ReadBack {
  Exiv2::ExifData exif;
  bool has_profile = false;
};

ReadBack read_back(const fs::path& path) {
  std::string bytes = read_text(path);
  Exiv2::enableBMFF(true);
  auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                         static_cast<long>(bytes.size()));
  image->readMetadata();
  return {image->exifData(), image->iccProfileDefined()};
}

std::string exif_text(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  return it == exif.end() ? std::string() : it->toString();
}

// Runs the recipe over a fresh copy of the photos; the sorted folder.
fs::path apply_to_photos(const TempDir& data, const TempDir& work, bool strip) {
  const fs::path in = work / "card";
  for (const Photo& p : kPhotos) {
    fs::create_directories(in);
    fs::copy_file(fixture(p.fixture), in / p.name);
  }
  const fs::path sorted = work / "sorted";
  write_text(work / "recipe.json", recipe(sorted, strip));
  RunResult r = run_parvex(
      {"--data-dir", data.path().string(), "apply", (work / "recipe.json").string(), in.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return sorted;
}

TEST(PhotoFlow, RenamedByDateTakenSortedIntoMonthsAndResizedToWebpKeepingTheirMetadata) {
  TempDir data, work;
  const fs::path sorted = apply_to_photos(data, work, false);
  for (const Photo& p : kPhotos) {
    SCOPED_TRACE(p.name);
    const fs::path output = sorted / p.output;
    ASSERT_TRUE(fs::is_regular_file(output));
    EXPECT_EQ(read_text(output).substr(8, 4), "WEBP");
    ReadBack back = read_back(output);
    EXPECT_EQ(exif_text(back.exif, "Exif.Photo.DateTimeOriginal"), p.taken);
    EXPECT_EQ(exif_text(back.exif, "Exif.Image.Model"), p.model);
    EXPECT_EQ(exif_text(back.exif, "Exif.Photo.PixelXDimension"), "12");
    EXPECT_EQ(!exif_text(back.exif, "Exif.GPSInfo.GPSLatitude").empty(), p.has_gps);
    EXPECT_EQ(back.has_profile, p.has_profile);
  }
  // The originals stay where they were, under their new names.
  EXPECT_TRUE(fs::is_regular_file(work / "card" / "20240315_140509.jpg"));
  EXPECT_TRUE(fs::is_regular_file(work / "card" / "20201229_142445.dng"));
}

TEST(PhotoFlow, StripExifTakesTheMetadataButKeepsTheProfileAndTheSorting) {
  TempDir data, work;
  const fs::path sorted = apply_to_photos(data, work, true);
  // The outputs no longer carry a date taken, so sorting them falls back to
  // their modified dates; only their names, made before the image run,
  // still say when each was taken.
  std::vector<fs::path> outputs;
  for (const auto& entry : fs::recursive_directory_iterator(sorted))
    if (entry.is_regular_file())
      outputs.push_back(entry.path());
  ASSERT_EQ(outputs.size(), std::size(kPhotos));
  for (const fs::path& output : outputs) {
    SCOPED_TRACE(output.string());
    ReadBack back = read_back(output);
    EXPECT_EQ(exif_text(back.exif, "Exif.Photo.DateTimeOriginal"), "");
    EXPECT_EQ(exif_text(back.exif, "Exif.GPSInfo.GPSLatitude"), "");
    EXPECT_EQ(back.has_profile, output.filename() == "20240315_140509.webp");
  }
}

#ifndef _WIN32
// exiftool's reading of one file: tag → value, with -n (numbers as stored).
std::map<std::string, std::string> exiftool(const fs::path& file) {
  RunResult r = run_parvex({"-j", "-n", "-G1", file.string()}, {}, "", "/usr/bin/exiftool");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto doc = json::parse(r.out);
  std::map<std::string, std::string> tags;
  if (!doc || !doc->is_array() || doc->as_array().empty())
    return tags;
  for (const json::Member& m : doc->as_array()[0].as_object())
    tags[m.key] = m.value.is_string() ? m.value.as_string() : json::to_compact(m.value);
  return tags;
}

TEST(PhotoFlow, ExiftoolReadsTheKeptMetadataWithoutAWarning) {
  if (!fs::exists("/usr/bin/exiftool"))
    GTEST_SKIP() << "exiftool is not installed";
  TempDir data, work;
  const fs::path sorted = apply_to_photos(data, work, false);
  auto tags = exiftool(sorted / kPhotos[0].output);
  EXPECT_EQ(tags.count("ExifTool:Warning"), 0u) << tags["ExifTool:Warning"];
  EXPECT_EQ(tags["IFD0:Make"], "Parvex Test Camera");
  EXPECT_EQ(tags["IFD0:Orientation"], "1");
  EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2024:03:15 14:05:09");
  EXPECT_EQ(tags["ExifIFD:ExifImageWidth"], "12");
  EXPECT_EQ(tags["GPS:GPSLatitudeRef"], "N");
  EXPECT_EQ(tags["ICC_Profile:ProfileDescription"], "Parvex wide RGB test profile");
  EXPECT_EQ(tags["XMP-dc:Title"], "Parvex test photo");
  EXPECT_EQ(tags.count("IFD1:ThumbnailImage"), 0u);
}
#endif

}  // namespace
}  // namespace parvex_test
