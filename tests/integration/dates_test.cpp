// The date taken through the real executable: a saved recipe that names
// photos and videos by their date taken and sorts them into year and month
// folders, applied by `parvex apply` as a watcher applies it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;

const fs::path kDates = fs::path(PARVEX_TEST_DATA_DIR) / "dates";

// The destination is pasted inside a JSON string, so it must be escaped first: a Windows path's
// backslashes would otherwise break the recipe.
std::string recipe(const fs::path& sorted) {
  return R"({"recipe":{"id":"dated","name":"Dated",)"
         R"("rules":[{"type":"date","params":{"format":"[year][month][day]_[hour][minute]",)"
         R"("source":"taken"},"enabled":true}],"image_ops":[],)"
         R"("file_ops":[{"type":"classify_move","params":{"by":"taken","destination":")" +
         json_escaped(sorted.string()) +
         R"(","format":"[year]/[month]"}}],"created_at":"2026-12-14T00:00:00.000Z",)"
         R"("updated_at":"2026-12-14T00:00:00.000Z"}})";
}

TEST(DateTaken, ARecipeAppliedNamesAndSortsByTheDateTaken) {
  TempDir data, in, sorted;
  // Copies are used because applying the recipe moves its inputs away; their new names hold no
  // date, so the expected ones cannot come from the file name.
  fs::copy_file(kDates / "taken.jpg", in / "IMG_1.jpg");
  fs::copy_file(kDates / "movie.mp4", in / "VID_2.mp4");
  // Each run is a separate process that finds "Dated" only through the data folder, so all three
  // must be given the same one.
  RunResult saved = run_parvex(
      {"--data-dir", data.path().string(), "invoke", "save_recipe", recipe(sorted.path())});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;

  RunResult dry = run_parvex(
      {"--data-dir", data.path().string(), "apply", "--dry-run", "Dated", in.path().string()});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  // Matching both lines as one string checks that the move already uses the new name: 14:05 on 15
  // March 2024 gives 20240315_1405 under 2024/03.
  EXPECT_NE(dry.out.find("IMG_1.jpg → 20240315_1405.jpg\n  classify_move → " +
                         (sorted / "2024" / "03" / "20240315_1405.jpg").string()),
            std::string::npos)
      << dry.out;
  // The real run below also needs this file still in place.
  EXPECT_TRUE(fs::exists(in / "IMG_1.jpg"));

  RunResult run =
      run_parvex({"--data-dir", data.path().string(), "apply", "Dated", in.path().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::exists(sorted / "2024" / "03" / "20240315_1405.jpg")) << run.out;
  EXPECT_TRUE(fs::exists(sorted / "2022" / "12" / "20221224_1800.mp4")) << run.out;
  // An empty folder shows the files were moved, not copied.
  EXPECT_TRUE(fs::is_empty(in.path()));
}

}  // namespace
}  // namespace parvex_test
