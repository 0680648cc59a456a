// A run killed at any moment is put right by the next start. The real
// `parvex ipc` renames 10,000 files that exchange names (p… ↔ q…), or
// rotates pictures in place, is killed with SIGKILL at several points, and
// `parvex invoke` then starts in the same data folder: every content is
// back under its original name, once, or each picture is whole; no
// temporary name and no journal is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "image/codec.hpp"
#include "integration/support/parvex_process.hpp"
#include "json/json.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
// Wine renames files tens of times more slowly than Linux does; a tenth of
// the files keeps the Windows run, and its recovery, within the time limits.
constexpr int kPairs = 500;
#else
constexpr int kPairs = 5000;  // 10,000 files
#endif
// p → q and q → p: every new name is another file's original name.
constexpr const char* kSwap =
    R"([{"type":"replace","find":"p","replace":"#","use_regex":false,"ignore_case":false},)"
    R"({"type":"replace","find":"q","replace":"p","use_regex":false,"ignore_case":false},)"
    R"({"type":"replace","find":"#","replace":"q","use_regex":false,"ignore_case":false}])";

struct FolderState {
  std::size_t files = 0;
  std::size_t temporary = 0;
};

FolderState state_of(const fs::path& folder) {
  FolderState s;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++s.files;
    if (entry.path().filename().string().starts_with("__parvex_tmp_"))
      ++s.temporary;
  }
  return s;
}

bool has_entry_ending(const fs::path& folder, std::string_view suffix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().ends_with(suffix))
      return true;
  return false;
}

std::string name(char letter, int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%05d.txt", letter, i);
  return text;
}

struct KillPoint {
  const char* what;
  // Given the files' folder and the journal folder: whether to kill now.
  std::function<bool(const fs::path&, const fs::path&)> now;
  bool surely_interrupted;  // false: the run may finish before the kill lands
};

void PrintTo(const KillPoint& point, std::ostream* out) {
  *out << point.what;
}

std::string kill_point_name(const ::testing::TestParamInfo<KillPoint>& point) {
  static const char* const kNames[] = {"WhileTheJournalIsWritten", "Early", "Middle", "Late"};
  return kNames[point.index];
}

class CrashRecovery : public ::testing::TestWithParam<KillPoint> {};

TEST_P(CrashRecovery, AKilledRenameIsPutBackAtTheNextStart) {
  const KillPoint& point = GetParam();
  TempDir data, dir;
  std::string files = "[";
  for (int i = 0; i < kPairs; ++i) {
    for (char letter : {'p', 'q'}) {
      write_text(dir / name(letter, i), std::string(1, letter) + std::to_string(i));
      files += std::string(files.size() > 1 ? "," : "") + "[\"" +
               json_escaped(dir.text(name(letter, i))) + "\",\"" + name(letter, i) + "\"]";
    }
  }
  files += "]";
  fs::path journal = data / "journal";

  IpcSession ipc({"--data-dir", data.path().string()}, {{"PARVEX_LOG", "warn"}});
  ASSERT_EQ(ipc.request(R"({"id":0,"cmd":"list_undo","args":{}})"), R"({"id":0,"ok":[]})");
  ipc.send(R"({"id":1,"cmd":"execute_rename","args":{"files":)" + files + R"(,"rules":)" + kSwap +
           "}}");
  bool fired = false;
  for (auto give_up = std::chrono::steady_clock::now() + 60s;
       !fired && std::chrono::steady_clock::now() < give_up;) {
    fired = point.now(dir.path(), journal);
    if (!fired)
      std::this_thread::sleep_for(100us);
  }
  ASSERT_TRUE(fired) << "the run never reached the point: " << point.what;
  ipc.send_signal(kKillSignal);
  ipc.wait_with_input_open();

  RunResult again = run_parvex({"--data-dir", data.path().string(), "invoke", "list_undo"},
                               {{"PARVEX_LOG", "warn"}});
  ASSERT_EQ(again.exit_code, 0) << again.err;

  FolderState after = state_of(dir.path());
  EXPECT_EQ(after.files, 2u * kPairs);
  EXPECT_EQ(after.temporary, 0u);
  EXPECT_FALSE(has_entry_ending(journal, ".json"));
  EXPECT_FALSE(has_entry_ending(journal, ".lock"));
  // Either every file is back under its own name, or (only when the kill
  // may have come after the end) the run had finished.
  bool original = read_text(dir / name('p', 0)) == "p0";
  EXPECT_TRUE(original || !point.surely_interrupted) << point.what;
  int wrong = 0;
  for (int i = 0; i < kPairs; ++i) {
    for (char letter : {'p', 'q'}) {
      char expected = original ? letter : (letter == 'p' ? 'q' : 'p');
      wrong += read_text(dir / name(letter, i)) != std::string(1, expected) + std::to_string(i);
    }
  }
  EXPECT_EQ(wrong, 0) << point.what;
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, CrashRecovery,
    ::testing::Values(KillPoint{"while the journal is written",
                                [](const fs::path&, const fs::path& journal) {
                                  return has_entry_ending(journal, ".lock");
                                },
                                true},
                      // Files move in the order given: p00000, q00000, p00001, ... One
                      // name looked up is quick enough to catch the moment; a listing of
                      // the folder is not, and it can miss names renamed while it reads.
                      KillPoint{"early: the first file under its temporary name",
                                [](const fs::path& dir, const fs::path&) {
                                  return !fs::exists(dir / name('p', 0));
                                },
                                true},
                      KillPoint{"middle: half the files under temporary names",
                                [](const fs::path& dir, const fs::path&) {
                                  return !fs::exists(dir / name('p', kPairs / 2));
                                },
                                true},
                      // Every file has left its name; files are taking their new ones.
                      KillPoint{"late: files taking their new names",
                                [](const fs::path&, const fs::path& journal) {
                                  return has_entry_ending(journal, ".final");
                                },
                                false}),
    kill_point_name);

namespace image = parvex_lib::image;

constexpr int kPictures = 16;
constexpr std::uint32_t kWidth = 640, kHeight = 480;

std::string write_picture(const fs::path& path) {
  image::Raster img = image::Raster::make(image::Layout::Rgb8, kWidth, kHeight);
  for (std::size_t i = 0; i < img.bytes().size(); ++i)
    img.bytes()[i] = static_cast<std::uint8_t>(i * 7 + i / 997);
  std::string bytes = *image::encode_png(img);
  write_text(path, bytes);
  return bytes;
}

// The index of the picture a run's temporary file is for
// (".parvex-<run>-<index>-<name>"), or -1.
int temporary_index(const std::string& file) {
  if (!file.starts_with(".parvex-"))
    return -1;
  std::size_t first = file.find('-', 8);
  return first == std::string::npos ? -1 : std::atoi(file.c_str() + first + 1);
}

int highest_temporary(const fs::path& dir) {
  int highest = -1;
  for (const auto& entry : fs::directory_iterator(dir))
    highest = std::max(highest, temporary_index(entry.path().filename().string()));
  return highest;
}

// Undoes the newest record of a list_undo reply, which must be an image run.
void undo_newest_run(IpcSession& ipc, const std::string& listed) {
  auto reply = parvex_lib::json::parse(listed);
  ASSERT_TRUE(reply) << listed;
  const auto* records = reply->find("ok");
  ASSERT_TRUE(records != nullptr && records->is_array() && !records->as_array().empty()) << listed;
  const auto& newest = records->as_array().front();
  EXPECT_EQ(newest.find("operation")->as_string(), "image_process");
  std::string id = newest.find("id")->as_string();
  EXPECT_EQ(ipc.request(R"({"id":9,"cmd":"undo_operation","args":{"id":")" + id + R"("}})"),
            R"({"id":9,"ok":null})");
}

class CrashRecoveryImages : public ::testing::TestWithParam<int> {};

// The run is killed while the picture GetParam() (or a later one) is being
// written; only whole pictures remain, each the original or rotated.
TEST_P(CrashRecoveryImages, AKilledInPlaceRunLeavesOnlyWholePictures) {
  TempDir data, dir;
  std::map<std::string, std::string> originals;
  std::string files;
  for (int i = 0; i < kPictures; ++i) {
    std::string file = "pic" + std::to_string(i) + ".png";
    originals[file] = write_picture(dir / file);
    files += std::string(files.empty() ? "" : ",") + "\"" + json_escaped(dir.text(file)) + "\"";
  }
  IpcSession ipc({"--data-dir", data.path().string()}, {{"PARVEX_IMAGE_THREADS", "1"}});
  ASSERT_EQ(ipc.request(R"({"id":0,"cmd":"list_undo","args":{}})"), R"({"id":0,"ok":[]})");
  ipc.send(R"({"id":1,"cmd":"execute_image_ops","args":{"files":[)" + files +
           R"(],"ops":[{"type":"rotate","degrees":90}]}})");
  bool fired = false;
  for (auto give_up = std::chrono::steady_clock::now() + 60s;
       !fired && std::chrono::steady_clock::now() < give_up;) {
    fired = highest_temporary(dir.path()) >= GetParam();
    if (!fired)
      std::this_thread::sleep_for(100us);
  }
  ASSERT_TRUE(fired) << "no picture from " << GetParam() << " on was written";
  ipc.send_signal(kKillSignal);
  ipc.wait_with_input_open();

  // The next start finishes the run: only whole pictures, each the original
  // or rotated, and the rotated ones can be undone.
  IpcSession next({"--data-dir", data.path().string()});
  std::string listed = next.request(R"({"id":2,"cmd":"list_undo","args":{}})");
  EXPECT_EQ(highest_temporary(dir.path()), -1);
  int rotated = 0;
  for (const auto& [file, bytes] : originals) {
    SCOPED_TRACE(file);
    auto picture = image::decode_image_file(dir / file);
    ASSERT_TRUE(picture);
    if (picture->width() == kHeight && picture->height() == kWidth)
      ++rotated;
    else
      EXPECT_EQ(read_text(dir / file), bytes);
  }
  EXPECT_LT(rotated, kPictures);  // the kill came before the end
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), kPictures);

  undo_newest_run(next, listed);
  for (const auto& [file, bytes] : originals)
    EXPECT_EQ(read_text(dir / file), bytes) << file;
  EXPECT_EQ(next.finish(), 0);
  EXPECT_TRUE(fs::is_empty(data / "backups"));
}

TEST(ImageRunUndo, AnInPlaceRunIsUndoneToTheOriginalBytes) {
  TempDir data, dir;
  std::map<std::string, std::string> originals;
  std::string files;
  for (int i = 0; i < 3; ++i) {
    std::string file = "pic" + std::to_string(i) + ".png";
    originals[file] = write_picture(dir / file);
    files += std::string(files.empty() ? "" : ",") + "\"" + json_escaped(dir.text(file)) + "\"";
  }
  IpcSession ipc({"--data-dir", data.path().string()});
  std::string ran = ipc.request(R"({"id":1,"cmd":"execute_image_ops","args":{"files":[)" + files +
                                R"(],"ops":[{"type":"rotate","degrees":90}]}})");
  ASSERT_EQ(ran.find("\"error\":\""), std::string::npos) << ran;
  for (const auto& [file, bytes] : originals)
    ASSERT_NE(read_text(dir / file), bytes) << file;
  undo_newest_run(ipc, ipc.request(R"({"id":2,"cmd":"list_undo","args":{}})"));
  for (const auto& [file, bytes] : originals)
    EXPECT_EQ(read_text(dir / file), bytes) << file;
  EXPECT_TRUE(fs::is_empty(data / "backups"));
}

INSTANTIATE_TEST_SUITE_P(WhilePictureIsWritten, CrashRecoveryImages,
                         ::testing::Values(0, kPictures / 2));

}  // namespace
}  // namespace parvex_test
