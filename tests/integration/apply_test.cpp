// `parvex apply` through the real executable: a saved or exported recipe
// applied to real files and folders gives what the main view's runs give
// over the same files; the dry run, and the failures a shell sees.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "image/codec.hpp"
#include "integration/support/parvex_process.hpp"
#include "json/json.hpp"
#include "support/json_text.hpp"
#include "support/system_text.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;
namespace json = parvex_lib::json;
namespace image = parvex_lib::image;

// Every file below `root`, by its path relative to it, with its bytes.
using Tree = std::map<std::string, std::string>;

// Folders leave no trace in a Tree, so an empty folder that was added or removed goes unnoticed;
// the tests that care ask fs::exists as well. Keys are relative and use forward slashes, which
// lets trees below different roots compare equal.
Tree snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      tree[fs::relative(entry.path(), root).generic_string()] = read_text(entry.path());
  }
  return tree;
}

// A real PNG (or BMP, by the extension) of w × h pixels.
void write_picture(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  image::Raster img = image::Raster::make(image::Layout::Rgb8, w, h);
  // The cast keeps the low eight bits, which gives a repeating but uneven pattern: byte 19 is 247,
  // byte 20 would be 260 and is stored as 4.
  for (std::size_t i = 0; i < img.bytes().size(); ++i)
    img.bytes()[i] = static_cast<std::uint8_t>(i * 13);
  write_text(path, path.extension() == ".bmp" ? *image::encode_bmp(img) : *image::encode_png(img));
}

// The photo folder the runs work on: pictures, a text file, a subfolder.
void write_photo_folder(const fs::path& in) {
  // The names mix upper and lower case on purpose for the numbering: the tests expect img_a as 01,
  // IMG_b as 02, notes as 03 and sub/IMG_c as 04. That is neither the order of writing nor byte
  // order, where "IMG_b" would come before "img_a".
  write_picture(in / "IMG_b.png", 24, 16);
  write_picture(in / "img_a.bmp", 10, 20);
  write_text(in / "notes.txt", "notes");
  write_text(in / "sub" / "IMG_c.txt", "deeper");
}

// The chains of the test recipe as stored entries. The switched-off rule
// must not run; classify_move sorts into `sorted` after the checksums.
std::string stored_chains(const std::string& sorted) {
  // Yields bare members without braces, for recipe_json to splice in. The rules run in sequence on
  // the name without its extension: IMG_b becomes photo_b, then photo_b-02 as the second file. Had
  // ext_case run, the extension would be PNG and the expected names would not match.
  return R"("rules":[)"
         R"({"type":"replace","params":{"find":"^img","replace":"photo","use_regex":true,"ignore_case":true},"enabled":true},)"
         R"({"type":"number","params":{"start":1,"step":1,"digits":2,"prefix":"-","suffix":""},"enabled":true},)"
         R"({"type":"ext_case","params":{"mode":"upper"},"enabled":false}],)"
         R"("image_ops":[{"type":"resize","params":{"width":8,"keep_aspect":true}},)"
         R"({"type":"convert","params":{"format":"jpeg","quality":80}}],)"
         R"("file_ops":[{"type":"checksum","params":{"algorithm":"sha256"}},)"
         R"({"type":"classify_move","params":{"by":"type","destination":)" +
         json_quoted(sorted) + "}}]";
}

// `chains` goes in as raw JSON, while the name is quoted. The id is derived from the name, so two
// recipes saved into one data folder by the same test stay apart.
std::string recipe_json(const std::string& name, const std::string& chains) {
  return R"({"id":)" + json_quoted("id of " + name) + R"(,"name":)" + json_quoted(name) + "," +
         chains +
         R"(,"created_at":"2026-12-14T00:00:00.000Z","updated_at":"2026-12-14T00:00:00.000Z"})";
}

// The same chains in the flat form the main view's run commands take.
const char* const kFlatRules =
    R"([{"type":"replace","find":"^img","replace":"photo","use_regex":true,"ignore_case":true},)"
    R"({"type":"number","start":1,"step":1,"digits":2,"prefix":"-","suffix":""}])";
// Width, format and quality repeat those in stored_chains, and kFlatRules repeats its two enabled
// rules. A change on one side alone makes the applied and the by-hand trees differ.
const char* const kFlatImageOps =
    R"([{"type":"resize","width":8,"keep_aspect":true},{"type":"convert","format":"jpeg","quality":80}])";

// The destination is a parameter because the by-hand run sorts into a folder of its own; with a
// shared one the two results would mix.
std::string flat_file_ops(const std::string& sorted) {
  return R"([{"type":"checksum","algorithm":"sha256"},{"type":"classify_move","by":"type","destination":)" +
         json_quoted(sorted) + "}]";
}

// Starts the executable once per call, so state passes between calls through the data folder
// alone. The checks are EXPECT because ASSERT cannot be used in a function that returns a value;
// after output that does not parse, the caller goes on with a default Value.
json::Value invoke_ok(const std::string& data, const std::string& cmd, const std::string& args) {
  RunResult r = run_parvex({"--data-dir", data, "invoke", cmd, args});
  EXPECT_EQ(r.exit_code, 0) << cmd << ": " << r.err;
  auto value = json::parse(r.out);
  EXPECT_TRUE(value.has_value()) << r.out;
  return value ? *value : json::Value();
}

// Builds the pairs of path and file name that the rename and file operation commands take:
// /in/a.txt gives [["/in/a.txt","a.txt"]]. The first item brings the opening bracket, so an empty
// list has to be answered apart.
std::string file_refs(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& p : paths)
    list += (list.empty() ? "[" : ",") +
            ("[" + json_quoted(p) + "," + json_quoted(fs::path(p).filename().string()) + "]");
  return list.empty() ? "[]" : list + "]";
}

// The image run takes plain paths instead of pairs; the brackets work as in file_refs.
std::string path_list(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& p : paths)
    list += (list.empty() ? "[" : ",") + json_quoted(p);
  return list.empty() ? "[]" : list + "]";
}

// The comparison is case-sensitive. That suffices here because the fixtures have lower-case
// extensions and the rule that would raise them is switched off.
bool is_picture(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  return ext == ".png" || ext == ".bmp";
}

// What the main view does with the files of `in`: the rename, the image run
// over the renamed pictures, the file operations over what the image run
// wrote and the other files. One line per file, "old → final  checksum x",
// as `parvex apply` should print it.
std::vector<std::string> run_as_the_main_view(const std::string& data, const std::string& in,
                                              const std::string& sorted) {
  // From here on an index stands for one file: files[i] is its path as scanned and now[i] where it
  // is at the moment. This relies on the commands answering in the order of their input.
  std::vector<std::string> files;
  json::Value scanned = invoke_ok(data, "scan_folder", R"({"folder":)" + json_quoted(in) + "}");
  for (const json::Value& f : scanned.as_array())
    files.push_back(f.as_string());
  std::vector<std::string> now;
  json::Value renamed =
      invoke_ok(data, "execute_rename",
                R"({"files":)" + file_refs(files) + R"(,"rules":)" + kFlatRules + "}");
  // A rename answers with pairs of old and new path; the second is where the next run finds the
  // file.
  for (const json::Value& pair : renamed.as_array())
    now.push_back(pair.as_array()[1].as_string());
  // The image run sees a shorter list than `now`, so the positions of the pictures are kept to put
  // its results back. With the fixture folder they are 0 and 1.
  std::vector<std::size_t> pictures;
  std::vector<std::string> picture_paths;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (is_picture(now[i])) {
      pictures.push_back(i);
      picture_paths.push_back(now[i]);
    }
  }
  json::Value images =
      invoke_ok(data, "execute_image_ops",
                R"({"files":)" + path_list(picture_paths) + R"(,"ops":)" + kFlatImageOps + "}");
  // From here a picture stands for its converted copy, such as photo_b-02.jpeg. The checksum and
  // the sort therefore work on the JPEG, and the renamed PNG stays in the folder.
  for (std::size_t k = 0; k < pictures.size(); ++k)
    now[pictures[k]] = images.as_array()[k].find("new_path")->as_string();
  json::Value sorted_and_summed =
      invoke_ok(data, "execute_file_ops",
                R"({"files":)" + file_refs(now) + R"(,"ops":)" + flat_file_ops(sorted) + "}");
  const json::Array& ops = sorted_and_summed.as_array();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Results come grouped by operation, first the checksums of all files, then the moves. With
    // four files, entries 0 to 3 are checksums and 4 to 7 moves, so the file at index 1 has its
    // checksum in ops[1] and its move in ops[5].
    const json::Value* moved = ops[files.size() + i].find("new_path");
    // A null new_path means that the sort did not move the file, which then ends where the runs
    // before left it.
    std::string final_path = moved->is_null() ? now[i] : moved->as_string();
    lines.push_back(files[i] + " → " + final_path + "  checksum " +
                    ops[i].find("checksum")->as_string());
  }
  return lines;
}

// The last line gets its newline too, because the result is compared with the whole standard
// output of `parvex apply`.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// The lines of standard error other than the progress of the runs.
std::vector<std::string> failure_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Takes complete lines; text after the last newline is not returned.
  for (std::size_t end = err.find('\n'); end != std::string::npos; end = err.find('\n', start)) {
    std::string line = err.substr(start, end - start);
    if (!line.starts_with("parvex apply: "))
      lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The line of `out` that starts with `start`; empty when there is none.
std::string line_starting(const std::string& out, const std::string& start) {
  // Looks at the first occurrence alone and accepts it at the start of the text or right after a
  // newline. `start` must therefore not occur earlier in the middle of a line; the tests pass a
  // full source path.
  std::size_t at = out.find(start);
  if (at == std::string::npos || (at > 0 && out[at - 1] != '\n'))
    return {};
  // Without a following newline, find gives npos; the count is then larger than what is left and
  // substr stops at the end of the text.
  return out.substr(at, out.find('\n', at) - at);
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty, as an empty text is found at every position and the loop
  // would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Applies the recipe to one copy of the photo folder, does the same work on a second copy with the
// main view's commands, and compares the printed lines and the resulting files. Both ways of
// naming a recipe go through it, each in a fresh folder.
TEST(ApplyCommand, ASavedOrExportedRecipeDoesWhatTheMainViewsRunsDo) {
  enum class Source { SavedName, ExportedFile };
  for (Source source : {Source::SavedName, Source::ExportedFile}) {
    SCOPED_TRACE(source == Source::SavedName ? "saved recipe" : "exported recipe file");
    TempDir root;
    write_photo_folder(root / "applied" / "in");
    write_photo_folder(root / "by_hand" / "in");
    // The sort's destination is an absolute path inside the recipe. It lies below `applied`,
    // beside the input folder, so that the snapshot of `applied` takes in the sorted files as
    // well.
    const std::string recipe =
        recipe_json("Web photos", stored_chains(root.text("applied/sorted")));
    std::string recipe_arg = "Web photos";
    if (source == Source::SavedName) {
      invoke_ok(root.text("data"), "save_recipe", R"({"recipe":)" + recipe + "}");
    } else {
      // export_recipe gets the recipe itself and answers with the file's text as a JSON string.
      // Nothing is saved in this pass, so apply has just the file to go by.
      json::Value text =
          invoke_ok(root.text("data"), "export_recipe", R"({"recipe":)" + recipe + "}");
      write_text(root / "web photos.json", text.as_string());
      recipe_arg = root.text("web photos.json");
    }

    RunResult applied =
        run_parvex({"--data-dir", root.text("data"), "apply", recipe_arg, root.text("applied/in")});
    // A data folder of its own keeps the by-hand runs out of the one that apply uses.
    std::vector<std::string> by_hand = run_as_the_main_view(
        root.text("by_hand_data"), root.text("by_hand/in"), root.text("by_hand/sorted"));

    EXPECT_EQ(applied.exit_code, 0) << applied.err;
    // The two outputs differ in their root alone; replacing it covers the source paths and the
    // final paths, below `in` as well as `sorted`.
    EXPECT_EQ(applied.out,
              replaced_all(joined_lines(by_hand), root.text("by_hand"), root.text("applied")));
    EXPECT_EQ(failure_lines(applied.err), std::vector<std::string>{}) << applied.err;
    // The totals follow from the fixture: four files are renamed, two of them are pictures, and
    // two file operations on four files make eight steps.
    for (const char* done : {"rename 4/4", "image run 2/2", "file operations 8/8"})
      EXPECT_NE(applied.err.find(std::string("parvex apply: ") + done + "\n"), std::string::npos)
          << done << "\nin:\n"
          << applied.err;
    Tree result = snapshot(root / "applied");
    // The bytes are compared too, so the JPEGs have to be identical. Two folders left untouched
    // would also be equal, which is why some expected names are checked next.
    EXPECT_EQ(result, snapshot(root / "by_hand"));
    // Renamed, converted beside the renamed original, sorted by kind.
    EXPECT_TRUE(result.contains("sorted/images/photo_b-02.jpeg")) << testing::PrintToString(result);
    EXPECT_TRUE(result.contains("in/photo_b-02.png"));
    EXPECT_TRUE(result.contains("sorted/documents/notes-03.txt"));
  }
}

// Checks the plan that a dry run prints for the same recipe and folder, then a recipe that gives
// two files one name. Both times the files must be as they were.
TEST(ApplyCommand, ADryRunPrintsTheNewNamesAndTouchesNothing) {
  TempDir root;
  write_photo_folder(root / "in");
  invoke_ok(root.text("data"), "save_recipe",
            R"({"recipe":)" + recipe_json("Web photos", stored_chains(root.text("sorted"))) + "}");
  const Tree before = snapshot(root / "in");

  RunResult dry = run_parvex(
      {"--data-dir", root.text("data"), "apply", "--dry-run", "Web photos", root.text("in")});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(snapshot(root / "in"), before);
  // The sort's folder lies outside `in`, where the snapshot does not reach, so it needs a check of
  // its own.
  EXPECT_FALSE(fs::exists(root / "sorted"));
  // Each file with where every run would leave it: the image run writes
  // beside the renamed file, and the sort takes what the runs before leave.
  auto block = [&](const std::string& file, const std::string& renamed,
                   const std::string& image_output, const std::string& sorted) {
    // The rename shows a bare name, the image run and the sort full paths. An empty `image_output`
    // leaves out the bracket, as for a text file. The image path is put together below `in`, which
    // fits because both pictures lie directly there.
    return root.text("in/" + file) + " → " + renamed +
           (image_output.empty() ? "" : "  [image run → " + root.text("in/" + image_output) + "]") +
           "\n  checksum (sha256 will be computed)\n  classify_move → " +
           root.text("sorted/" + sorted) + "\n";
  };
  // The blocks are searched one by one, so their order in the output is not checked, but the
  // numbers in the names are. The file from `sub` is sorted straight into documents, without its
  // subfolder.
  for (const std::string& lines :
       {block("img_a.bmp", "photo_a-01.bmp", "photo_a-01.jpeg", "images/photo_a-01.jpeg"),
        block("IMG_b.png", "photo_b-02.png", "photo_b-02.jpeg", "images/photo_b-02.jpeg"),
        block("notes.txt", "notes-03.txt", "", "documents/notes-03.txt"),
        block("sub/IMG_c.txt", "photo_c-04.txt", "", "documents/photo_c-04.txt")})
    EXPECT_NE(dry.out.find(lines), std::string::npos) << lines << "\nin:\n" << dry.out;

  // Two files that would get one name: both are shown as the conflict,
  // and the dry run says the run would fail.
  write_text(root / "clash" / "x.txt", "x");
  // The rule replaces the whole name but not the extension, so x.txt and y.txt both become
  // same.txt.
  write_text(root / "clash" / "y.txt", "y");
  invoke_ok(
      root.text("data"), "save_recipe",
      R"({"recipe":)" +
          recipe_json(
              "Clash",
              R"("rules":[{"type":"replace","params":{"find":"^.*$","replace":"same","use_regex":true,"ignore_case":false},"enabled":true}],"image_ops":[],"file_ops":[])") +
          "}");
  RunResult clash = run_parvex(
      {"--data-dir", root.text("data"), "apply", "--dry-run", "Clash", root.text("clash")});
  // A dry run reports an expected failure in its exit code too, so a script can test for it
  // without reading the text.
  EXPECT_EQ(clash.exit_code, 1);
  EXPECT_EQ(line_starting(clash.out, root.text("clash/x.txt")),
            root.text("clash/x.txt") + " → same.txt  [conflict: another file gets this name]")
      << clash.out;
  EXPECT_EQ(line_starting(clash.out, root.text("clash/y.txt")),
            root.text("clash/y.txt") + " → same.txt  [conflict: another file gets this name]")
      << clash.out;
  EXPECT_NE(clash.out.find("the rename would fail"), std::string::npos) << clash.out;
  EXPECT_EQ(read_text(root / "clash" / "x.txt"), "x");
  EXPECT_EQ(read_text(root / "clash" / "y.txt"), "y");
}

// Goes from partial failures, where the good files are still done and the exit code is 1, to calls
// that fail before any run and must change nothing.
TEST(ApplyCommand, FailuresGoToStandardErrorAndTheOtherFilesAreDone) {
  // The data folder is separate so that the snapshots of `root` hold just the files worked on,
  // whatever a call writes into its data.
  TempDir root, data_dir;
  const std::string data = data_dir.path().string();
  // Position 1000 lies far behind the end of these names, and the text is expected at the end:
  // a.txt becomes a_x.txt.
  invoke_ok(
      data, "save_recipe",
      R"({"recipe":)" +
          recipe_json(
              "Suffix",
              R"("rules":[{"type":"insert","params":{"text":"_x","position":1000},"enabled":true}],"image_ops":[],"file_ops":[])") +
          "}");
  invoke_ok(
      data, "save_recipe",
      R"({"recipe":)" +
          recipe_json(
              "To JPEG",
              R"("rules":[],"image_ops":[{"type":"convert","params":{"format":"jpeg","quality":90}}],"file_ops":[])") +
          "}");
  write_text(root / "a.txt", "A");
  write_text(root / "b.txt", "B");
  write_picture(root / "good.png", 6, 4);
  write_text(root / "bad.png", "not a picture");

  // A missing path fails on its own; the files around it are renamed, a
  // file named twice only once.
  RunResult missing = run_parvex({"--data-dir", data, "apply", "Suffix", root.text("a.txt"),
                                  root.text("gone.txt"), root.text("b.txt"), root.text("a.txt")});
  EXPECT_EQ(missing.exit_code, 1);
  // Standard output is compared whole: the missing path has no line there, and a.txt, given first
  // and last, has one. Standard error is searched instead, since it carries the progress lines as
  // well.
  EXPECT_EQ(missing.out, root.text("a.txt") + " → " + root.text("a_x.txt") + "\n" +
                             root.text("b.txt") + " → " + root.text("b_x.txt") + "\n");
  EXPECT_NE(missing.err.find(root.text("gone.txt") + ": " + missing_file_text() + "\n"),
            std::string::npos)
      << missing.err;
  EXPECT_EQ(read_text(root / "a_x.txt"), "A");
  EXPECT_EQ(read_text(root / "b_x.txt"), "B");

  // A file the image run cannot read fails; the other picture is converted.
  RunResult partial = run_parvex(
      {"--data-dir", data, "apply", "To JPEG", root.text("bad.png"), root.text("good.png")});
  EXPECT_EQ(partial.exit_code, 1);
  EXPECT_EQ(partial.out, root.text("good.png") + " → " + root.text("good.jpeg") + "\n");
  // Just the path and the kind of error are fixed; the detail after them may vary.
  EXPECT_NE(partial.err.find(root.text("bad.png") + ": 图片处理错误: "), std::string::npos)
      << partial.err;
  // Decoding shows that a real picture was written. Its width is still 6, as this recipe converts
  // without resizing.
  auto converted = image::decode_image_file(root / "good.jpeg");
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(converted->width(), 6u);
  EXPECT_EQ(read_text(root / "bad.png"), "not a picture");
  // The failed picture must not leave an output behind, not even a partial one.
  EXPECT_FALSE(fs::exists(root / "bad.jpeg"));

  // Failures before any run: nothing changes.
  const Tree before = snapshot(root.path());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // An unknown recipe ends with 1, a command line that does not fit the usage with 2: no path in
  // the third case, an unknown option in the fourth. Standard error is compared whole, so no
  // progress line may come before the message.
  const std::vector<Case> cases = {
      {{"apply", "No such recipe", root.text("a_x.txt")}, 1, "配方不存在: No such recipe\n"},
      {{"apply", "--dry-run", "No such recipe", root.text("a_x.txt")},
       1,
       "配方不存在: No such recipe\n"},
      {{"apply", "Suffix"},
       2,
       "usage: parvex apply [--dry-run] <recipe name or exported recipe file> <path>...\n"},
      {{"apply", "--force", "Suffix", root.text("a_x.txt")},
       2,
       "usage: parvex apply [--dry-run] <recipe name or exported recipe file> <path>...\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--data-dir", data};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_parvex(args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Compared once after the loop, so a change made by any of the cases shows here.
  EXPECT_EQ(snapshot(root.path()), before);
}

TEST(ApplyCommand, AnExportedFileThatIsNoRecipeFailsWithTheReadersText) {
  TempDir root;
  write_text(root / "a.txt", "A");
  // The text is valid JSON but has no chains, so the failure comes from reading it as a recipe and
  // not from the JSON itself. The message must begin with the path of the file, which tells it
  // from an unknown recipe name.
  write_text(root / "broken.json", R"({"id":"1","name":"n"})");
  RunResult r = run_parvex(
      {"--data-dir", root.text("data"), "apply", root.text("broken.json"), root.text("a.txt")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with(root.text("broken.json") + ": 数据库错误: ")) << r.err;
  EXPECT_EQ(read_text(root / "a.txt"), "A");
}

TEST(ApplyCommand, HelpShowsTheCommand) {
  RunResult help = run_parvex({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("parvex [--data-dir DIR] apply [--dry-run] <recipe> <path>..."),
            std::string::npos)
      << help.out;
}

// ---- The undo history -----------------------------------------------------

// Browser mode's page, reached over HTTP as the page reaches it.
class Page {
 public:
  // The server is started with port 0, so its first line is the one place to learn the port it
  // got. The same line holds the token, which invoke sends back as a cookie. The pattern must
  // match the whole line.
  explicit Page(ParvexProcess& serve) {
    static const std::regex kAddress(R"(Parvex: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
    std::string line = serve.read_line();
    std::smatch match;
    if (std::regex_match(line, match, kAddress)) {
      m_port = std::stoi(match[1]);
      m_token = match[2].str();
    } else {
      ADD_FAILURE() << "no address: " << line;
    }
  }

  // The call's "ok" value; null after a failure, which the test is told.
  json::Value invoke(const std::string& cmd, const std::string& args = "{}") {
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(std::chrono::seconds(60));
    auto reply = client.Post("/api/invoke", {{"Cookie", "parvex_token=" + m_token}},
                             R"({"cmd":)" + json_quoted(cmd) + R"(,"args":)" + args + "}",
                             "application/json");
    // A missing reply is parsed as "null", so that it takes the same path as a reply without "ok":
    // the check below fails and the test goes on with a default Value.
    auto value = reply ? json::parse(reply->body) : json::parse("null");
    // `ok` points to the member, so a call that succeeds with null gives a valid pointer to a null
    // value. That is what undo_operation answers.
    const json::Value* ok = value && value->is_object() ? value->find("ok") : nullptr;
    EXPECT_NE(ok, nullptr) << cmd << ": " << (reply ? reply->body : "no reply");
    return ok != nullptr ? *ok : json::Value();
  }

  // The ids of the undo history, newest first, once it holds `count`
  // records (the hand-over reaches a running page a moment after the
  // script ends); what it holds after 10 s otherwise.
  std::vector<std::string> history(std::size_t count) {
    std::vector<std::string> ids;
    // A hundred rounds with pauses of 100 ms make the ten seconds, plus the time of the calls. The
    // list is built anew each round, since a reply holds the full history.
    for (int i = 0; i < 100; ++i) {
      ids.clear();
      json::Value listed = invoke("list_undo");
      if (listed.is_array()) {
        for (const json::Value& record : listed.as_array())
          ids.push_back(record.find("id")->as_string());
      }
      // More records than asked for also end the wait, and all are returned, so the caller's check
      // of the size catches a surplus.
      if (ids.size() >= count)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ids;
  }

 private:
  int m_port = 0;
  std::string m_token;
};

// Runs apply in a process of its own and undoes it through the page. With the page running, the
// records must reach a live server; with the page started later, they must wait in the data folder
// until it starts.
TEST(ApplyCommand, ItsRunsAreUndoneFromBrowserModeRunningThenOrStartedLater) {
  enum class When { PageRunning, PageStartedLater };
  for (When when : {When::PageRunning, When::PageStartedLater}) {
    SCOPED_TRACE(when == When::PageRunning ? "page running" : "page started later");
    TempDir root;
    write_photo_folder(root / "in");
    const Tree before = snapshot(root / "in");
    const std::string data = root.text("data");
    invoke_ok(
        data, "save_recipe",
        R"({"recipe":)" + recipe_json("Web photos", stored_chains(root.text("sorted"))) + "}");
    auto apply = [&] {
      RunResult applied = run_parvex({"--data-dir", data, "apply", "Web photos", root.text("in")});
      EXPECT_EQ(applied.exit_code, 0) << applied.err;
      // Makes sure that there is something to undo; otherwise the comparison at the end would hold
      // for an apply that did nothing.
      EXPECT_NE(snapshot(root / "in"), before);
    };
    // Declared outside the branches because the server starts at different moments but has to live
    // until the end of the pass.
    std::optional<ParvexProcess> serve;
    if (when == When::PageRunning) {
      serve.emplace(
          std::vector<std::string>{"--data-dir", data, "serve", "--no-open", "--port", "0"});
    } else {
      apply();
      serve.emplace(
          std::vector<std::string>{"--data-dir", data, "serve", "--no-open", "--port", "0"});
    }
    Page page(*serve);
    if (when == When::PageRunning)
      apply();
    // The rename, the image run and the sorting, newest first.
    std::vector<std::string> ids = page.history(3);
    // The checksum changes no file and adds no record, so four kinds of work leave three. The test
    // stops here on another count, as the undo steps below need the complete list.
    ASSERT_EQ(ids.size(), 3u);
    // The order matters, as each undo expects the files where its run left them. The sort first
    // brings photo_b-02.jpeg back, then the image run's undo takes it away, and last
    // photo_b-02.png becomes IMG_b.png again.
    for (const std::string& id : ids)
      EXPECT_TRUE(page.invoke("undo_operation", R"({"id":)" + json_quoted(id) + "}").is_null());
    EXPECT_EQ(snapshot(root / "in"), before);
    // The folders the sort made went with its undo.
    EXPECT_FALSE(fs::exists(root / "sorted"));
    // is_empty throws when the folder is missing, so this asks for a hand-over folder that exists
    // and whose records have all been taken in.
    EXPECT_TRUE(fs::is_empty(root / "data" / "handoff"));
    end_browser_mode(*serve);
  }
}

}  // namespace
}  // namespace parvex_test
