// The rules that read the file itself: the Date rule's sources (taken,
// modified, created, and the fallback of a missing date taken), the
// Metadata rule, their notes in the preview, reading them from JSON, and
// the run renaming by the names the preview showed.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "platform/platform.hpp"
#include "rules/rules.hpp"
#include "undo/undo.hpp"
#include "unit/fileops/fileops_fixture.hpp"
#include "unit/metadata/dates_fixture.hpp"
#include "unit/rules/rules_test_support.hpp"

namespace parvex_lib::rules {
namespace {

namespace fs = std::filesystem;
using parvex_test::copy_dated_file;
using parvex_test::TempDir;
using testing::chain_of;

// Uses dashes in the time as well, since a colon is refused in a target name. It goes into JSON
// unescaped, so it must hold no quotes or backslashes.
constexpr const char* kSeconds = "[year]-[month]-[day]_[hour]-[minute]-[second]";

// Builds a chain with a single Date rule that writes down to the second, so a wrong source or a
// wrong zone shift is visible in the name.
std::string date_rule(const char* source) {
  // Doubled braces are fmt's way to write one literal brace; only the single `{}` pairs are filled
  // in.
  return fmt::format(R"([{{"type":"date","format":"{}","source":"{}"}}])", kSeconds, source);
}

// `position` is written without quotes because the decoder wants an integer there, not a string.
std::string metadata_rule(const char* field, std::uint64_t position) {
  return fmt::format(R"([{{"type":"metadata","field":"{}","position":{}}}])", field, position);
}

// Previews one file under its own name. The path and name are turned into UTF-8 explicitly, so
// names outside ASCII work on every platform.
RenamePreview preview_of(const fs::path& file, std::string_view chain) {
  std::vector<FileRef> files = {
      {platform::path_to_utf8(file), platform::path_to_utf8(file.filename())}};
  return build_rename_preview(files, chain_of(chain));
}

// ---- Reading them ---------------------------------------------------------------

std::string decode_error(std::string_view text) {
  // Parsing and decoding fail separately, so broken test input cannot pass for a decoder message.
  auto doc = json::parse(text);
  if (!doc)
    return "unparsable test input";
  auto rule = decode_rule(*doc);
  return rule ? "" : rule.error().message;
}

TEST(FileRulesDecode, ReadsTheDateSourceAndTheMetadataRule) {
  // The first rule leaves `source` out and must decode the same as the second, which says `now`.
  // The position is the largest u64 and must arrive unchanged.
  auto doc = json::parse(R"([
    {"type":"date","format":"x"},
    {"type":"date","format":"x","source":"now"},
    {"type":"date","format":"x","source":"taken"},
    {"type":"date","format":"x","source":"modified"},
    {"type":"date","format":"x","source":"created"},
    {"type":"metadata","field":"focal_length","position":18446744073709551615}
  ])");
  ASSERT_TRUE(doc);
  auto chain = decode_rule_chain(*doc);
  ASSERT_TRUE(chain) << chain.error().message;
  // Listed in the order of the chain, so index i here is rule i there; the Metadata rule follows
  // at index 5.
  const DateSource sources[] = {DateSource::Now, DateSource::Now, DateSource::Taken,
                                DateSource::Modified, DateSource::Created};
  for (std::size_t i = 0; i < std::size(sources); ++i)
    EXPECT_EQ(std::get<Date>((*chain)[i]).source, sources[i]) << i;
  const auto& metadata = std::get<Metadata>((*chain)[5]);
  EXPECT_EQ(metadata.field, metadata::Field::FocalLength);
  EXPECT_EQ(metadata.position, 18446744073709551615u);
}

TEST(FileRulesDecode, RefusesUnknownSourcesAndFieldsWithTheReadersText) {
  // Only a missing `source` falls back to `now`: an empty string is an unknown variant and null is
  // the wrong type. Both fields of a Metadata rule are required.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"date","format":"x","source":"Taken"})",
       "unknown variant `Taken`, expected one of `now`, `taken`, `modified`, `created`"},
      {R"({"type":"date","format":"x","source":""})",
       "unknown variant ``, expected one of `now`, `taken`, `modified`, `created`"},
      {R"({"type":"date","format":"x","source":null})", "invalid type: null, expected a string"},
      {R"({"type":"date","format":"x","source":"now","source":"now"})", "duplicate field `source`"},
      {R"({"type":"metadata","field":"model","position":0})",
       "unknown variant `model`, expected one of `camera_make`, `camera_model`, `lens`, `iso`, "
       "`focal_length`, `aperture`, `exposure`, `width`, `height`"},
      {R"({"type":"metadata","field":1,"position":0})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"metadata","position":0})", "missing field `field`"},
      {R"({"type":"metadata","field":"iso"})", "missing field `position`"},
      {R"({"type":"metadata","field":"iso","position":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"(["metadata"])", "invalid type: sequence, expected internally tagged enum Rule"},
  };
  for (auto [text, message] : cases)
    EXPECT_EQ(decode_error(text), message) << text;
}

TEST(FileRules, OnlyAChainThatAsksReadsTheFiles) {
  struct Case {
    const char* chain;
    bool facts;
    bool times;
  };
  // `taken` needs both kinds of reading: the metadata for the date itself, and the file's times
  // because the last change stands in when that date is missing. The other file dates need only
  // the times, and a Metadata rule only the facts.
  const Case cases[] = {
      {R"([{"type":"date","format":"x"},{"type":"insert","text":"a","position":0}])", false, false},
      {R"([{"type":"date","format":"x","source":"now"}])", false, false},
      {R"([{"type":"date","format":"x","source":"taken"}])", true, true},
      {R"([{"type":"date","format":"x","source":"modified"}])", false, true},
      {R"([{"type":"date","format":"x","source":"created"}])", false, true},
      {R"([{"type":"metadata","field":"iso","position":0}])", true, false},
  };
  for (const Case& c : cases) {
    CompiledChain chain = chain_of(c.chain);
    EXPECT_EQ(chain.reads_facts(), c.facts) << c.chain;
    EXPECT_EQ(chain.reads_times(), c.times) << c.chain;
    // The combined answer must be true as soon as either kind of reading is needed.
    EXPECT_EQ(chain.reads_files(), c.facts || c.times) << c.chain;
  }
}

// ---- The Date rule's sources ----------------------------------------------------

TEST(DateSources, TakenIsTheCamerasClockAndTheOthersTheFilesOwnDatesOnTheLocalClock) {
  // Eight hours ahead of UTC: the local clock shows 2025-03-01 00:30:05
  // when UTC is 2025-02-28 16:30:05. The date taken is not shifted.
  parvex_test::TimeZoneGuard zone("XST-8");
  TempDir dir;
  // The date taken in this photo is 2024-03-15 14:05:09, and the expected name carries it without
  // the eight hours.
  fs::path photo = copy_dated_file("taken.jpg", dir.path());
  // Chosen so that the shift crosses midnight and a month's end: 16:30:05 + 8 h is 00:30:05 on the
  // next day, and in 2025 the day after 28 February is 1 March.
  parvex_test::set_modified_time(photo, parvex_test::utc(2025, 2, 28, 16, 30, 5));
  // Where the system keeps a creation time, it is the one the rule writes
  // (a file system that cannot keep the one set, as under Wine, reports
  // its own); where it keeps none, the last change stands in.
  if (platform::can_change(platform::FileFeature::CreationTime)) {
    // Differs from the last change, so a rule that mixed up the two times would give another name
    // wherever this one is kept.
    ASSERT_TRUE(platform::set_creation_time(photo, parvex_test::utc(2024, 12, 31, 20, 0, 0)));
  }
  // The name for a system without creation times. It equals the `modified` name because the last
  // change stands in.
  std::string created_name = "2025-03-01_00-30-05.jpg";
  // Read back after it was set, so the expected name follows what the file system really stored.
  auto attributes = platform::read_attributes(photo);
  ASSERT_TRUE(attributes);
  if (attributes->created) {
    auto local = platform::utc_to_local(*attributes->created);
    ASSERT_TRUE(local);
    // Must produce the same layout as kSeconds: four digits for the year and two, zero-padded, for
    // the rest.
    created_name = fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.jpg", local->year, local->month,
                               local->day, local->hour, local->minute, local->second);
  }
  struct Case {
    const char* source;
    const char* name;
  };
  // The last row borrows the buffer of `created_name`, which must not change from here on.
  const Case cases[] = {
      {"taken", "2024-03-15_14-05-09.jpg"},
      {"modified", "2025-03-01_00-30-05.jpg"},
      {"created", created_name.c_str()},
  };
  for (const Case& c : cases) {
    RenamePreview p = preview_of(photo, date_rule(c.source));
    // Stops before the indexing below if the preview did not return one row for the one file.
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0].new_name, c.name) << c.source;
    EXPECT_EQ(p.items[0].error, std::nullopt) << c.source;
    // A default `Notes` has nothing set, so this also shows that `created` and `modified` leave no
    // note on the row.
    EXPECT_EQ(p.items[0].notes, Notes{}) << c.source;
  }
}

TEST(DateSources, EveryKindOfPhotoAndMovieIsNamedByItsDateTaken) {
  TempDir dir;
  // Each file holds a different date, so a name can only come from its own file. The extension is
  // kept and only the stem is replaced.
  const std::pair<const char*, const char*> cases[] = {
      {"created_only.jpg", "2023-11-02_09-10-11.jpg"}, {"taken.tif", "2020-02-29_23-59-58.tif"},
      {"taken.heic", "2023-07-01_08-30-00.heic"},      {"xmp_only.png", "2021-05-06_07-08-09.png"},
      {"movie.mp4", "2022-12-24_18-00-00.mp4"},
  };
  for (auto [file, name] : cases) {
    RenamePreview p = preview_of(copy_dated_file(file, dir.path()), date_rule("taken"));
    EXPECT_EQ(p.items[0].new_name, name) << file;
    // Without this, a name from the fallback date could not be told from one read out of the
    // photo.
    EXPECT_FALSE(p.items[0].notes.no_date_taken) << file;
  }
}

TEST(DateSources, WithoutADateTakenTheLastChangeStandsInAndTheRowIsNoted) {
  // In a POSIX zone string the number is what is added to local time to reach UTC, so -8 means
  // eight hours ahead.
  parvex_test::TimeZoneGuard zone("XST-8");
  TempDir dir;
  fs::path photo = copy_dated_file("no_date.jpg", dir.path());
  fs::path broken = copy_dated_file("broken_exif.jpg", dir.path());
  fs::path text = dir / "notes.txt";
  parvex_test::write_text(text, "no photo");
  // The time is set last, since writing a file changes it. 23:00 UTC on 30 June is 07:00 on 1 July
  // on the local clock, so the expected names also prove the shift.
  for (const fs::path& file : {photo, broken, text})
    parvex_test::set_modified_time(file, parvex_test::utc(2019, 6, 30, 23, 0, 0));
  std::vector<FileRef> files = {{photo.string(), "no_date.jpg"},
                                {broken.string(), "broken_exif.jpg"},
                                {text.string(), "notes.txt"}};
  // The first two files get the same new name. The checks below look at names and notes only, not
  // at whether the rows collide.
  RenamePreview p = build_rename_preview(files, chain_of(date_rule("taken")));
  const char* const names[] = {"2019-07-01_07-00-00.jpg", "2019-07-01_07-00-00.jpg",
                               "2019-07-01_07-00-00.txt"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(p.items[i].new_name, names[i]) << files[i].display_name;
    EXPECT_TRUE(p.items[i].notes.no_date_taken) << files[i].display_name;
    // A missing date taken has its own note; `no_metadata` belongs to the Metadata rule, which
    // this chain does not contain.
    EXPECT_FALSE(p.items[i].notes.no_metadata) << files[i].display_name;
  }
}

TEST(DateSources, AFileWhoseDatesCannotBeReadFailsItsRowAndTheOthersGoOn) {
  TempDir dir;
  fs::path photo = copy_dated_file("taken.jpg", dir.path());
  // `gone.jpg` is never created, so even the fallback to the last change has nothing to read.
  std::vector<FileRef> files = {{dir.text("gone.jpg"), "gone.jpg"}, {photo.string(), "taken.jpg"}};
  for (const char* source : {"taken", "modified", "created"}) {
    RenamePreview p = build_rename_preview(files, chain_of(date_rule(source)));
    // A row that fails keeps its old name as the new one, and the reason goes into `error`.
    EXPECT_EQ(p.items[0].new_name, "gone.jpg") << source;
    EXPECT_EQ(p.items[0].error, std::string(kNoFileDate)) << source;
    // The list for the whole batch puts the file's name before the reason, while the row holds the
    // reason alone.
    EXPECT_EQ(p.errors.at(0), "gone.jpg: " + std::string(kNoFileDate)) << source;
    EXPECT_EQ(p.items[1].error, std::nullopt) << source;
  }
}

// ---- The Metadata rule ----------------------------------------------------------

TEST(MetadataRule, InsertsEachFieldAtItsPositionAsInsertDoes) {
  TempDir dir;
  fs::path photo = copy_dated_file("camera.jpg", dir.path(), "shot.jpg");
  struct Case {
    const char* field;
    std::uint64_t position;
    const char* name;
  };
  // Positions count within the stem: 4 is the end of `shot`, and 99 is past it and is moved back
  // to the end. The exposure is written `1-250s` because a slash would separate folders, and the
  // dot in `f2.8` does not disturb the extension.
  const Case cases[] = {
      {"camera_make", 0, "Parvex Opticsshot.jpg"},
      {"camera_model", 4, "shotPX-100.jpg"},
      {"lens", 2, "shPX 50mm F1.8ot.jpg"},
      {"iso", 99, "shot400.jpg"},
      {"focal_length", 1, "s50mmhot.jpg"},
      {"aperture", 4, "shotf2.8.jpg"},
      {"exposure", 0, "1-250sshot.jpg"},
      {"width", 4, "shot16.jpg"},
      {"height", 4, "shot16.jpg"},
  };
  for (const Case& c : cases) {
    RenamePreview p = preview_of(photo, metadata_rule(c.field, c.position));
    EXPECT_EQ(p.items[0].new_name, c.name) << c.field;
    // A value that was found leaves no note.
    EXPECT_EQ(p.items[0].notes, Notes{}) << c.field;
  }
}

TEST(MetadataRule, APositionInsideACharacterMovesToItsStartAsInsertDoes) {
  TempDir dir;
  fs::path photo = copy_dated_file("camera.jpg", dir.path(), "日本.jpg");
  // The path goes through `path_to_utf8` because `string()` on Windows uses the system code page,
  // which may not hold these characters.
  std::vector<FileRef> files = {{platform::path_to_utf8(photo), "日本.jpg"}};
  // The first character takes three bytes in UTF-8, so positions 1 and 2 both fall inside it.
  for (std::uint64_t position : {1u, 2u}) {
    RenamePreview by_metadata =
        build_rename_preview(files, chain_of(metadata_rule("iso", position)));
    // Inserts the same text, 400, that the `iso` field of this photo gives. Insert serves as the
    // reference, so the two rules must stay in step if either changes how it places text.
    RenamePreview by_insert = build_rename_preview(
        files,
        chain_of(fmt::format(R"([{{"type":"insert","text":"400","position":{}}}])", position)));
    EXPECT_EQ(by_metadata.items[0].new_name, by_insert.items[0].new_name) << position;
  }
}

TEST(MetadataRule, AMissingValueInsertsNothingAndNotesTheRow) {
  TempDir dir;
  fs::path photo = copy_dated_file("no_date.jpg", dir.path());
  RenamePreview p = preview_of(photo, metadata_rule("camera_model", 0));
  // Nothing is inserted, not even a placeholder, so the name stays as it was.
  EXPECT_EQ(p.items[0].new_name, "no_date.jpg");
  // A missing value is a note and not an error, unlike a file whose dates cannot be read.
  EXPECT_EQ(p.items[0].error, std::nullopt);
  EXPECT_TRUE(p.items[0].notes.no_metadata);
  EXPECT_FALSE(p.items[0].notes.no_date_taken);
}

// ---- Notes in the preview's JSON -------------------------------------------------

TEST(FileRulesPreview, WritesTheNotesAsEachItemsLastMember) {
  TempDir dir;
  fs::path plain = copy_dated_file("no_date.jpg", dir.path(), "a.jpg");
  fs::path camera = copy_dated_file("camera.jpg", dir.path(), "b.jpg");
  parvex_test::set_modified_time(plain, parvex_test::utc(2019, 6, 30, 23, 0, 0));
  std::vector<FileRef> files = {{plain.string(), "a.jpg"}, {camera.string(), "b.jpg"}};
  // The Date rule turns the stem into the four digits of the year; position 9 is past them, so the
  // lens goes to the end. The first photo lacks both values and collects both notes.
  CompiledChain chain = chain_of(R"([{"type":"date","format":"[year]","source":"taken"},
      {"type":"metadata","field":"lens","position":9}])");
  std::string json = rename_preview_json(build_rename_preview(files, chain));
  auto doc = json::parse(json);
  ASSERT_TRUE(doc) << json;
  const json::Array& items = doc->find("items")->as_array();
  ASSERT_EQ(items.size(), 2u);
  // The array is compared as text, so the order counts: the date note comes before the metadata
  // note.
  EXPECT_EQ(json::to_compact(items[0].as_object().back().value),
            R"(["no_date_taken","no_metadata"])");
  EXPECT_EQ(items[0].as_object().back().key, "notes");
  // A row without notes still has the member, as an empty array, so a reader need not test for its
  // presence.
  EXPECT_EQ(json::to_compact(items[1].as_object().back().value), "[]");
  EXPECT_EQ(json::to_compact(*items[1].find("new_name")), R"("2022PX 50mm F1.8.jpg")");
}

// ---- The run --------------------------------------------------------------------

TEST(FileRulesRun, RenamesByTheNamesThePreviewShowed) {
  parvex_test::TimeZoneGuard zone("XST-8");
  TempDir dir;
  undo::UndoState undo;
  fs::path taken = copy_dated_file("taken.jpg", dir.path(), "IMG_1.jpg");
  fs::path plain = copy_dated_file("no_date.jpg", dir.path(), "IMG_2.jpg");
  // Gives the second file, which has no date taken, a known fallback: 07:00 on 1 July 2019 on the
  // local clock.
  parvex_test::set_modified_time(plain, parvex_test::utc(2019, 6, 30, 23, 0, 0));
  std::vector<FileRef> files = {{taken.string(), "IMG_1.jpg"}, {plain.string(), "IMG_2.jpg"}};
  // Neither photo has a camera model, so the second rule adds nothing and the names end in the
  // underscore.
  CompiledChain chain =
      chain_of(R"([{"type":"date","format":"[year][month][day]_","source":"taken"},
      {"type":"metadata","field":"camera_model","position":99}])");
  // Must be built before the run: afterwards the files have left these paths and their dates could
  // not be read.
  RenamePreview preview = build_rename_preview(files, chain);
  // Takes the files and the chain, not the preview, so it has to arrive at the names again by
  // itself.
  auto moves = execute_rename(files, chain, undo);
  ASSERT_TRUE(moves) << moves.error().display();
  ASSERT_EQ(moves->size(), 2u);
  EXPECT_EQ(fs::path((*moves)[0].new_path).filename(), "20240315_.jpg");
  EXPECT_EQ(fs::path((*moves)[1].new_path).filename(), "20190701_.jpg");
  // Ties the run to the preview row by row; the moves come back in the order of the batch.
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(fs::path((*moves)[i].new_path).filename(), preview.items[i].new_name);
  // Looks on the disk as well, since the returned moves only say what was done.
  EXPECT_TRUE(fs::exists(dir / "20240315_.jpg"));
  EXPECT_TRUE(fs::exists(dir / "20190701_.jpg"));
}

}  // namespace
}  // namespace parvex_lib::rules
