// The rename commands over real files through `parvex ipc`: preview, run,
// argument errors, a failed run, and the undo of a run.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "integration/support/parvex_process.hpp"
#include "platform/platform.hpp"
#include "support/system_text.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

using Files = std::map<std::string, std::string>;

// Maps each entry's name to its content, so a comparison catches files that swapped contents as
// well as wrong names. The map sorts by name, which makes the order of the directory listing
// irrelevant. Subfolders are not entered.
Files snapshot(const std::filesystem::path& folder) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = read_text(entry.path());
  return files;
}

// A file reference ["<folder>/<name>", "<name>"] as JSON.
std::string ref(const TempDir& dir, const std::string& name) {
  // The path is escaped but the bare name is not, so names passed here must need no JSON escaping.
  return "[\"" + parvex_test::json_escaped(dir.text(name)) + "\",\"" + name + "\"]";
}

// args is pasted in as it stands and must be a complete JSON object without line breaks.
std::string call(IpcSession& ipc, int id, const std::string& cmd, const std::string& args) {
  return ipc.request("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args +
                     "}");
}

// The rules apply in order: IMG_a.jpg becomes photo_a.jpg, then photo_a-01.jpg, then
// photo_a-01.JPG. A name the pattern does not match still gets its number and upper-case
// extension, so c.jpg in third place becomes c-03.JPG. The literal spans several lines, so callers
// strip the line breaks before sending it.
const char* const kNumberUpper =
    R"([{"type":"replace","find":"^img","replace":"photo","use_regex":true,"ignore_case":true},
        {"type":"number","start":1,"step":1,"digits":2,"prefix":"-","suffix":""},
        {"type":"ext_case","mode":"upper"}])";

TEST(RenameCommands, PreviewShowsEveryNewNameAndTouchesNothing) {
  TempDir data, dir;
  write_text(dir / "IMG_a.jpg", "1");
  write_text(dir / "img_b.jpg", "2");
  IpcSession ipc({"--data-dir", data.path().string()});
  std::string files = "[" + ref(dir, "IMG_a.jpg") + "," + ref(dir, "img_b.jpg") + "]";
  std::string chain = kNumberUpper;
  // A request is one line; a break left in the chain would cut it into several broken requests.
  std::erase(chain, '\n');
  EXPECT_EQ(call(ipc, 1, "preview_rename", "{\"files\":" + files + ",\"rules\":" + chain + "}"),
            R"({"id":1,"ok":{"items":[{"original_name":"IMG_a.jpg","new_name":"photo_a-01.JPG",)"
            R"("path":")" +
                parvex_test::json_escaped(dir.text("IMG_a.jpg")) +
                R"(","conflict":false,"error":null,"notes":[]},)"
                R"({"original_name":"img_b.jpg","new_name":"photo_b-02.JPG","path":")" +
                parvex_test::json_escaped(dir.text("img_b.jpg")) +
                R"(","conflict":false,"error":null,"notes":[]}],"conflicts":0,"errors":[]}})");
  // Both files must still have their old names and contents after the preview.
  EXPECT_EQ(snapshot(dir.path()), (Files{{"IMG_a.jpg", "1"}, {"img_b.jpg", "2"}}));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(RenameCommands, AMalformedRuleIsAnArgumentError) {
  TempDir data, dir;
  write_text(dir / "a.txt", "A");
  IpcSession ipc({"--data-dir", data.path().string()});
  std::string files = "[" + ref(dir, "a.txt") + "]";
  struct Case {
    const char* cmd;
    // A std::string rather than a pointer, because the text is built at run time from the path of
    // the temporary folder.
    std::string args;
    std::string error;
  };
  // The file list is valid in each row, so the error can come just from the rules: absent, of an
  // unknown type, out of range, lacking a field, or not an object. Of the two range cases, -1 does
  // not fit an unsigned start, and 70000 is above the widest padding of 255.
  const Case cases[] = {
      {"preview_rename", "{\"files\":" + files + "}",
       "command preview_rename missing required key rules"},
      {"execute_rename", "{\"files\":" + files + ",\"rules\":[{\"type\":\"upper\"}]}",
       "invalid args `rules` for command `execute_rename`: unknown variant `upper`, expected one "
       "of `replace`, `insert`, `number`, `date`, `ext_case`, `regex`, "
       "`metadata`"},
      {"execute_rename",
       "{\"files\":" + files +
           ",\"rules\":[{\"type\":\"number\",\"start\":-1,\"step\":1,\"digits\":3,"
           "\"prefix\":\"\",\"suffix\":\"\"}]}",
       "invalid args `rules` for command `execute_rename`: invalid value: integer `-1`, expected "
       "u32"},
      {"execute_rename",
       "{\"files\":" + files +
           ",\"rules\":[{\"type\":\"number\",\"start\":1,\"step\":1,\"digits\":70000,"
           "\"prefix\":\"\",\"suffix\":\"\"}]}",
       "invalid args `rules` for command `execute_rename`: invalid value: integer `70000`, "
       "expected a padding width from 0 to 255"},
      {"preview_rename", "{\"files\":" + files + ",\"rules\":[{\"type\":\"date\"}]}",
       "invalid args `rules` for command `preview_rename`: missing field `format`"},
      {"preview_rename", "{\"files\":" + files + ",\"rules\":[7]}",
       "invalid args `rules` for command `preview_rename`: invalid type: integer `7`, expected "
       "internally tagged enum Rule"},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    // The expected messages contain backticks but no double quotes or backslashes, so plain quotes
    // around them make valid JSON.
    std::string quoted_error = "\"" + c.error + "\"";
    EXPECT_EQ(call(ipc, id, c.cmd, c.args),
              "{\"id\":" + std::to_string(id) + ",\"error\":" + quoted_error + "}");
  }
  // Three of the rows call execute_rename; the file must keep its name, and the undo list below
  // must stay empty.
  EXPECT_EQ(snapshot(dir.path()), (Files{{"a.txt", "A"}}));
  EXPECT_EQ(call(ipc, 99, "list_undo", "{}"), R"({"id":99,"ok":[]})");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(RenameCommands, PreviewNamesPhotosByTheirDateTakenAndNotesWhatWasMissing) {
  TempDir data, dir;
  const std::filesystem::path dates = std::filesystem::path(PARVEX_TEST_DATA_DIR) / "dates";
  std::filesystem::copy_file(dates / "camera.jpg", dir / "IMG_1.jpg");
  std::filesystem::copy_file(dates / "no_date.jpg", dir / "IMG_2.jpg");
  // The photo without a date taken is named by its last change, on this
  // computer's clock.
  auto changed = std::chrono::sys_days{std::chrono::year{2019} / 6 / 30} + std::chrono::hours{23};
  // The time is set to 23:00 UTC on 30 June 2019, close to midnight, so in a zone ahead of UTC the
  // local date is already 1 July. A name built from UTC would then differ in its day as well as
  // its hour.
  ASSERT_TRUE(parvex_lib::platform::set_modification_time(dir / "IMG_2.jpg", changed));
  auto local = parvex_lib::platform::utc_to_local(changed);
  // The value is dereferenced next, so a failed conversion has to stop the test here.
  ASSERT_TRUE(local);
  // At UTC+2, for example, this gives 20190701_0100.
  std::string fallback = fmt::format("{:04}{:02}{:02}_{:02}{:02}", local->year, local->month,
                                     local->day, local->hour, local->minute);
  IpcSession ipc({"--data-dir", data.path().string()});
  std::string files = "[" + ref(dir, "IMG_1.jpg") + "," + ref(dir, "IMG_2.jpg") + "]";
  // The date replaces the whole stem, and the camera model then goes in at position 0, in front of
  // it with no separator: 20220809_1745 becomes PX-10020220809_1745.
  std::string chain =
      R"([{"type":"date","format":"[year][month][day]_[hour][minute]","source":"taken"},)"
      R"({"type":"metadata","field":"camera_model","position":0}])";
  // Missing data is not an error: IMG_2.jpg gets its fallback date, the camera model adds no text,
  // and each of the two rules leaves a note while "error" stays null.
  EXPECT_EQ(call(ipc, 1, "preview_rename", "{\"files\":" + files + ",\"rules\":" + chain + "}"),
            R"({"id":1,"ok":{"items":[{"original_name":"IMG_1.jpg",)"
            R"("new_name":"PX-10020220809_1745.jpg","path":")" +
                parvex_test::json_escaped(dir.text("IMG_1.jpg")) +
                R"(","conflict":false,"error":null,"notes":[]},)"
                R"({"original_name":"IMG_2.jpg","new_name":")" +
                fallback + R"(.jpg","path":")" + parvex_test::json_escaped(dir.text("IMG_2.jpg")) +
                R"(","conflict":false,"error":null,"notes":["no_date_taken","no_metadata"]}],)"
                R"("conflicts":0,"errors":[]}})");
  EXPECT_EQ(
      call(ipc, 2, "preview_rename",
           "{\"files\":" + files + R"(,"rules":[{"type":"date","format":"x","source":"shot"}]})"),
      R"({"id":2,"error":"invalid args `rules` for command `preview_rename`: unknown )"
      R"(variant `shot`, expected one of `now`, `taken`, `modified`, `created`"})");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(RenameCommands, ARunIsRecordedAndUndone) {
  TempDir data, dir;
  // The map sorts these as IMG_a, c, img_b, but the request below lists c.jpg last, and it gets
  // number 03: numbering follows the order of the request.
  const Files before = {{"IMG_a.jpg", "1"}, {"img_b.jpg", "2"}, {"c.jpg", "3"}};
  for (const auto& [name, content] : before)
    write_text(dir / name, content);
  IpcSession ipc({"--data-dir", data.path().string()});
  std::string files =
      "[" + ref(dir, "IMG_a.jpg") + "," + ref(dir, "img_b.jpg") + "," + ref(dir, "c.jpg") + "]";
  std::string chain = kNumberUpper;
  std::erase(chain, '\n');
  // Builds one [old path, new path] entry of the execute_rename reply.
  auto pair = [&](const char* from, const char* to) {
    return "[\"" + parvex_test::json_escaped(dir.text(from)) + "\",\"" +
           parvex_test::json_escaped(dir.text(to)) + "\"]";
  };
  EXPECT_EQ(call(ipc, 1, "execute_rename", "{\"files\":" + files + ",\"rules\":" + chain + "}"),
            "{\"id\":1,\"ok\":[" + pair("IMG_a.jpg", "photo_a-01.JPG") + "," +
                pair("img_b.jpg", "photo_b-02.JPG") + "," + pair("c.jpg", "c-03.JPG") + "]}");
  EXPECT_EQ(snapshot(dir.path()),
            (Files{{"photo_a-01.JPG", "1"}, {"photo_b-02.JPG", "2"}, {"c-03.JPG", "3"}}));

  std::string listed = call(ipc, 2, "list_undo", "{}");
  // The record also holds an id that differs from run to run, so the test looks for the fixed
  // middle part instead of comparing the whole reply.
  EXPECT_NE(
      listed.find(
          R"("operation":"rename","file_count":3,"description":"重命名 3 个文件","source":"page")"),
      std::string::npos)
      << listed;
  // The marker "id":" is six characters long, so adding 6 lands on the first character of the
  // value. The id is a UUID in text form, 32 hex digits and 4 hyphens, hence the 36 below.
  std::size_t id_at = listed.find("\"id\":\"") + 6;
  std::string record_id = listed.substr(id_at, 36);
  EXPECT_EQ(call(ipc, 3, "undo_operation", "{\"id\":\"" + record_id + "\"}"),
            R"({"id":3,"ok":null})");
  // Undo must bring back contents under their old names, which comparing with the starting map
  // proves.
  EXPECT_EQ(snapshot(dir.path()), before);
  // An undone run leaves the history, so it cannot be undone a second time.
  EXPECT_EQ(call(ipc, 4, "list_undo", "{}"), R"({"id":4,"ok":[]})");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(RenameCommands, AFailedRunMovesItsFilesBackAndRecordsNothing) {
  TempDir data, dir;
  write_text(dir / "a.txt", "A");
  write_text(dir / "b.txt", "B");
  write_text(dir / "taken_02.txt", "T");
  IpcSession ipc({"--data-dir", data.path().string()});
  // The format has no bracketed parts, so each stem becomes the plain word "taken", and the number
  // rule then makes taken_01, taken_02 and taken_03.
  const char* const kNumbered =
      R"([{"type":"date","format":"taken"},{"type":"number","start":1,"step":1,"digits":2,"prefix":"_","suffix":""}])";
  std::string files =
      "[" + ref(dir, "a.txt") + "," + ref(dir, "missing.txt") + "," + ref(dir, "b.txt") + "]";
  // The second file would become taken_02.txt, which already exists in the folder. That one
  // conflict refuses the whole run, the two files with free targets included, and the message
  // names the file by its old name.
  EXPECT_EQ(call(ipc, 1, "execute_rename", "{\"files\":" + files + ",\"rules\":" + kNumbered + "}"),
            "{\"id\":1,\"error\":\"规则错误: 发现 1 个错误: missing.txt: 目标文件已存在\"}");
  files = "[" + ref(dir, "a.txt") + "," + ref(dir, "missing.txt") + "]";
  // Without rules the names stay as they are, so no conflict stops the run early and it fails
  // later, at the move to temporary names, because missing.txt is not there. The end of the
  // message is the system's own text, which differs between platforms, so a helper supplies it.
  EXPECT_EQ(call(ipc, 2, "execute_rename", "{\"files\":" + files + ",\"rules\":[]}"),
            "{\"id\":2,\"error\":\"文件操作错误: 临时重命名失败 " +
                parvex_test::json_escaped(dir.text("missing.txt")) + ": " +
                parvex_test::missing_file_text() + "\"}");
  // One check covers both failed runs: a.txt must be under its own name, with no temporary name
  // left behind.
  EXPECT_EQ(snapshot(dir.path()), (Files{{"a.txt", "A"}, {"b.txt", "B"}, {"taken_02.txt", "T"}}));
  EXPECT_EQ(call(ipc, 3, "list_undo", "{}"), R"({"id":3,"ok":[]})");
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace parvex_test
