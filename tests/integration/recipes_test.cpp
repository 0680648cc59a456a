// The recipe commands through the real executable: saving, listing,
// deleting, export and import over `parvex ipc`, and the recipe file across
// restarts.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "integration/support/parvex_process.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;

// A recipe as the main view sends it: rule entries {type, params, enabled}
// in that order, which the store hands back with the keys sorted.
constexpr const char* kPhotosSent =
    R"({"id":"1712345678901","name":"照片","rules":[{"type":"replace","params":{"replace":"b","find":"a"},"enabled":true}],)"
    R"("image_ops":[{"type":"resize","params":{"width":800}}],"file_ops":[],)"
    R"("created_at":"2026-01-01T00:00:00.000Z","updated_at":"2026-01-01T00:00:00.000Z"})";
// Sorting reaches every level inside the chains: "enabled", "params", "type" in the rule, and
// "find" before "replace" in its params. The outer recipe keeps its own field order, with "id"
// first.
constexpr const char* kPhotosStored =
    R"({"id":"1712345678901","name":"照片","rules":[{"enabled":true,"params":{"find":"a","replace":"b"},"type":"replace"}],)"
    R"("image_ops":[{"params":{"width":800},"type":"resize"}],"file_ops":[],)"
    R"("created_at":"2026-01-01T00:00:00.000Z","updated_at":"2026-01-01T00:00:00.000Z"})";

// Chains holding plain values are kept as they are.
constexpr const char* kPlain =
    R"({"id":"2","name":"plain","rules":[1,"two",null],"image_ops":[],"file_ops":[[]],)"
    R"("created_at":"c","updated_at":"u"})";

// args is pasted in as raw JSON, so it must already be a complete object. cmd is not escaped
// either and has to be a plain name.
std::string request(int id, const std::string& cmd, const std::string& args = "{}") {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}";
}

// result is raw JSON too: a null reply is passed as "null", and a string would have to bring its
// own quotes.
std::string ok(int id, const std::string& result) {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":)" + result + "}";
}

// Unlike ok(), this adds the quotes around text itself but escapes nothing, so text must already
// be in the form it has inside a JSON string.
std::string error(int id, const std::string& text) {
  return R"({"id":)" + std::to_string(id) + R"(,"error":")" + text + "\"}";
}

// The recipe goes in unquoted as a JSON object, not as a string holding JSON.
std::string save(int id, const std::string& recipe) {
  return request(id, "save_recipe", R"({"recipe":)" + recipe + "}");
}

// The opening bracket alone has size 1, so a larger size means that an item is already there and a
// comma is due. No recipes gives "[]".
std::string listed(const std::vector<std::string>& recipes) {
  std::string out = "[";
  for (const auto& r : recipes)
    out += (out.size() > 1 ? "," : "") + r;
  return out + "]";
}

// list_recipes of a fresh process on `data_dir`.
std::string list_after_restart(const fs::path& data_dir) {
  // The earlier process on this folder must have finished, so that the reply reflects what is on
  // disk.
  IpcSession ipc({"--data-dir", data_dir.string()});
  std::string reply = ipc.request(request(1, "list_recipes"));
  EXPECT_EQ(ipc.finish(), 0);
  return reply;
}

TEST(RecipeCommands, SaveListDeleteAndTheFileAcrossRestarts) {
  TempDir dir;
  {
    // The inner block ends this session before the folder is opened by another process and before
    // the file is read directly.
    IpcSession ipc({"--data-dir", dir.text("data")});
    // With no recipe file yet, the list is empty rather than an error.
    EXPECT_EQ(ipc.request(request(1, "list_recipes")), ok(1, "[]"));
    EXPECT_EQ(ipc.request(save(2, kPhotosSent)), ok(2, "null"));
    EXPECT_EQ(ipc.request(save(3, kPlain)), ok(3, "null"));
    // Recipes are listed in the order in which they were first saved, and the reply already has
    // the sorted form before any restart.
    EXPECT_EQ(ipc.request(request(4, "list_recipes")), ok(4, listed({kPhotosStored, kPlain})));
    EXPECT_EQ(ipc.finish(), 0);
  }
  EXPECT_EQ(list_after_restart(dir / "data"), ok(1, listed({kPhotosStored, kPlain})));

  // The file is the list, indented by two spaces.
  const std::string file = read_text(dir / "data" / "recipes.json");
  EXPECT_TRUE(
      file.starts_with("[\n  {\n    \"id\": \"1712345678901\",\n    \"name\": \"照片\",\n"
                       "    \"rules\": [\n      {\n        \"enabled\": true,\n"))
      << file;
  // The text stops at the closing bracket, with no newline after it.
  EXPECT_TRUE(file.ends_with("    \"updated_at\": \"u\"\n  }\n]")) << file;

  // Replacing keeps the place; deleting is remembered after a restart.
  std::string renamed = kPlain;
  // The first "plain" in the text is the value of "name". The id stays "2", so saving this text
  // meets the recipe already stored under that id.
  renamed.replace(renamed.find("plain"), 5, "renamed");
  {
    IpcSession ipc({"--data-dir", dir.text("data")});
    EXPECT_EQ(ipc.request(save(1, renamed)), ok(1, "null"));
    // The list still has two entries with the renamed one in second place, so the save matched on
    // the id and not on the name.
    EXPECT_EQ(ipc.request(request(2, "list_recipes")), ok(2, listed({kPhotosStored, renamed})));
    EXPECT_EQ(ipc.request(request(3, "delete_recipe", R"({"id":"1712345678901"})")), ok(3, "null"));
    // Deleting an id that is not stored succeeds with null, just like a real deletion.
    EXPECT_EQ(ipc.request(request(4, "delete_recipe", R"({"id":"unknown"})")), ok(4, "null"));
    EXPECT_EQ(ipc.finish(), 0);
  }
  EXPECT_EQ(list_after_restart(dir / "data"), ok(1, listed({renamed})));
}

TEST(RecipeCommands, ExportThenImportGivesTheRecipeBackWithoutStoringIt) {
  TempDir dir;
  IpcSession ipc({"--data-dir", dir.text("data")});
  // The recipe travels in the request itself, so it can be exported without having been saved.
  std::string exported =
      ipc.request(request(1, "export_recipe", R"({"recipe":)" + std::string(kPhotosSent) + "}"));
  const std::string prefix = R"({"id":1,"ok":)";
  // The exported text is indented JSON wrapped in a JSON string, so in the raw reply each of its
  // quotes and line breaks appears as a backslash sequence.
  ASSERT_TRUE(exported.starts_with(prefix + "\"{\\n  \\\"id\\\": \\\"1712345678901\\\",\\n"))
      << exported;
  // The exported JSON string goes back as the "json" argument unchanged.
  std::string text_literal = exported.substr(prefix.size(), exported.size() - prefix.size() - 1);
  // The import parses the text and answers with the recipe as an object, again with the keys
  // inside the chains sorted.
  EXPECT_EQ(ipc.request(request(2, "import_recipe", R"({"json":)" + text_literal + "}")),
            ok(2, kPhotosStored));
  EXPECT_EQ(ipc.request(request(3, "list_recipes")), ok(3, "[]"));
  EXPECT_EQ(ipc.finish(), 0);
  // The check comes after the process has ended, so a file written on exit would be noticed too.
  EXPECT_FALSE(fs::exists(dir / "data" / "recipes.json"));
}

TEST(RecipeCommands, ImportAndArgumentErrors) {
  TempDir dir;
  IpcSession ipc({"--data-dir", dir.text("data")});
  // The raw literal keeps its backslashes, so the text can stand inside the quotes of the "json"
  // argument and becomes plain JSON when the request is parsed.
  const std::string no_updated =
      R"({\"id\":\"1\",\"name\":\"n\",\"rules\":[],\"image_ops\":[],\"file_ops\":[],\"created_at\":\"c\"})";
  // 78 characters of JSON text once the escapes are read.
  EXPECT_EQ(ipc.request(request(1, "import_recipe", R"({"json":")" + no_updated + "\"}")),
            error(1, "数据库错误: missing field `updated_at` at line 1 column 78"));
  EXPECT_EQ(ipc.request(request(2, "import_recipe", R"({"json":"{}\n{}"})")),
            error(2, "数据库错误: trailing characters at line 2 column 1"));
  // The leading "n" can only begin null, and the "o" at column 2 breaks it.
  EXPECT_EQ(ipc.request(request(3, "import_recipe", R"({"json":"nope"})")),
            error(3, "数据库错误: expected ident at line 1 column 2"));
  // A recipe passed as an argument fails with a message that names the argument and the command,
  // without the prefix that import errors carry. Several fields are missing; the one reported is
  // "name", the next after "id" in the recipe's order.
  EXPECT_EQ(ipc.request(request(4, "save_recipe", R"({"recipe":{"id":"1"}})")),
            error(4, "invalid args `recipe` for command `save_recipe`: missing field `name`"));
  EXPECT_EQ(ipc.request(request(5, "delete_recipe", R"({"id":5})")),
            error(5,
                  "invalid args `id` for command `delete_recipe`: invalid type: integer `5`, "
                  "expected a string"));
  // The session outlives all five errors and still ends with exit code 0.
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(RecipeCommands, DamagedFileIsKeptAsideWhenTheListIsFirstWritten) {
  TempDir dir;
  // This is valid JSON, but its only entry lacks most recipe fields, so damage here means content
  // that does not load as recipes, not just broken syntax.
  const std::string damaged = R"([{"id":"1","name":"half a recipe"}])";
  write_text(dir / "data" / "recipes.json", damaged);
  {
    IpcSession ipc({"--data-dir", dir.text("data")});
    EXPECT_EQ(ipc.request(request(1, "list_recipes")), ok(1, "[]"));
    // Listing alone leaves the file as it was; it is moved aside by the save that follows, before
    // new content takes its name.
    EXPECT_EQ(read_text(dir / "data" / "recipes.json"), damaged);
    EXPECT_EQ(ipc.request(save(2, kPlain)), ok(2, "null"));
    EXPECT_EQ(ipc.finish(), 0);
  }
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(dir / "data")) {
    // Only the fixed start of the name is compared, as the rest is not known to the test.
    if (entry.path().filename().string().starts_with("recipes.json.damaged-"))
      aside.push_back(entry.path());
  }
  // One copy is expected from the one save, and the check guards the index below.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), damaged);
  // The new file holds just the saved recipe; nothing from the damaged one is merged in.
  EXPECT_EQ(list_after_restart(dir / "data"), ok(1, listed({kPlain})));
}

}  // namespace
}  // namespace parvex_test
