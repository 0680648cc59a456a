// File operations through the real executable: sorting real files and
// undoing the moves, checksums against the system's tools, attributes, and
// the errors a caller sees, all over `parvex ipc`.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "integration/support/parvex_process.hpp"
#include "json/json.hpp"
#include "support/creation_time.hpp"
#include "support/json_text.hpp"
#include "support/system_text.hpp"
#include "support/temp_dir.hpp"

namespace parvex_test {
namespace {

namespace fs = std::filesystem;
namespace json = parvex_lib::json;

// A file reference to `name` in `dir`, as the main view sends it.
std::string file_ref(const TempDir& dir, const std::string& name) {
  // Both strings go through json_quoted, so a path with backslashes or quotes stays valid JSON
  // inside the request.
  return "[" + json_quoted(dir.text(name)) + "," + json_quoted(name) + "]";
}

// The entries of `files` and the whole of `ops` must already be JSON text, since they are pasted
// in unquoted. Pass files through file_ref first.
std::string run_request(int id, const std::vector<std::string>& files, const std::string& ops) {
  std::string list;
  // A comma goes in front of every entry but the first, so an empty vector gives `"files":[]`.
  for (const std::string& f : files)
    list += (list.empty() ? "" : ",") + f;
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"execute_file_ops","args":{"files":[)" +
         list + R"(],"ops":)" + ops + "}}";
}

// The tests compare whole replies as text, so the key order and the lack of spaces here are part
// of what is checked. `result` must already be JSON.
std::string ok_reply(int id, const std::string& result) {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":)" + result + "}";
}

// Unlike `result` in ok_reply, `text` is a plain message and is quoted here.
std::string error_reply(int id, const std::string& text) {
  return R"({"id":)" + std::to_string(id) + R"(,"error":)" + json_quoted(text) + "}";
}

// The key order must match the program's output, because the reply is compared as one string.
std::string moved(const std::string& from, const fs::path& to) {
  return R"({"path":)" + json_quoted(from) + R"(,"new_path":)" + json_quoted(to.string()) +
         R"(,"error":null,"checksum":null})";
}

// The entry of a file that got no new path. With the default empty `error` it stands for a success
// that moved nothing, such as an attribute change; with a text it stands for that file's failure.
std::string path_only(const std::string& path, const std::string& error = "") {
  return R"({"path":)" + json_quoted(path) + R"(,"new_path":null,"error":)" +
         (error.empty() ? "null" : json_quoted(error)) + R"(,"checksum":null})";
}

// The "ok" value of a reply, parsed; null when the reply is not a success.
json::Value ok_value(const std::string& reply) {
  // The value is returned by value, so callers may keep it after `parsed` is gone.
  auto parsed = json::parse(reply);
  // The parse result is tested first, so a reply that is not JSON never reaches find(). Callers
  // see a null value in both cases and must check its type before they index it.
  if (!parsed || parsed->find("ok") == nullptr)
    return json::Value();
  return *parsed->find("ok");
}

// The preview has to follow the chain in thought: the checksum step reports a.JPG as already taken
// away by the move before it, although the file is still in place on disk.
TEST(FileOps, APreviewMovesNothingAndSaysWhereTheRunWillPutEachFile) {
  TempDir data, in, out;
  // Each file holds its own name, so a later read shows which file ended up where.
  for (const char* name : {"a.JPG", "b.txt"})
    write_text(in / name, name);
  // This takes the name a.JPG in the target folder, which forces the numbered name `a (1).JPG`.
  write_text(out / "images" / "a.JPG", "already there");
  IpcSession ipc({"--data-dir", data.path().string()});
  // gone.txt is never created, so each operation has to report it as an error of its own entry
  // while the command still succeeds.
  std::string request = run_request(1, {file_ref(in, "a.JPG"), file_ref(in, "gone.txt")},
                                    R"([{"type":"classify_move","by":"type","destination":)" +
                                        json_quoted(out.path().string()) +
                                        R"(},{"type":"checksum","algorithm":"md5"}])");
  // run_request always writes execute_file_ops, which is 16 characters long. The command comes
  // before the arguments, so the first match is the command name and not a piece of a path.
  request.replace(request.find("execute_file_ops"), 16, "preview_file_ops");
  // Builds one preview entry. An empty string stands for null in the new path, the checksum and
  // the error, so an error cannot be expected as an empty text.
  auto entry = [](const std::string& path, const std::string& op, const std::string& new_path,
                  const std::string& checksum, const std::string& error) {
    auto text_or_null = [](const std::string& t) { return t.empty() ? "null" : json_quoted(t); };
    return R"({"path":)" + json_quoted(path) + R"(,"operation":")" + op + R"(","new_path":)" +
           text_or_null(new_path) + R"(,"checksum":)" + text_or_null(checksum) +
           R"(,"changes":[],"error":)" + text_or_null(error) + R"(,"notes":[]})";
  };
  // Entries are grouped by operation and then follow the file order: both files for classify_move,
  // then both for checksum.
  EXPECT_EQ(
      ipc.request(request),
      ok_reply(1, "[" +
                      entry(in.text("a.JPG"), "classify_move",
                            (out / "images" / "a (1).JPG").string(), "", "") +
                      "," + entry(in.text("gone.txt"), "classify_move", "", "", "文件不存在") +
                      "," +
                      entry(in.text("a.JPG"), "checksum", "", "",
                            "读取失败 " + in.text("a.JPG") + ": 文件已被前面的分类移动移走") +
                      "," +
                      entry(in.text("gone.txt"), "checksum", "", "",
                            "读取失败 " + in.text("gone.txt") + ": 文件不存在") +
                      "]"));
  // The source still has its content and the announced target does not exist, which shows that the
  // preview only calculated the name.
  EXPECT_EQ(read_text(in / "a.JPG"), "a.JPG");
  EXPECT_FALSE(fs::exists(out / "images" / "a (1).JPG"));
  EXPECT_EQ(ipc.request(R"({"id":2,"cmd":"list_undo"})"), ok_reply(2, "[]"));
  EXPECT_EQ(ipc.finish(), 0);
}

// Runs a sort and then its undo on a target where `images` exists beforehand but `audio` and
// `archives` do not, so that the two kinds of folder can be told apart afterwards.
TEST(FileOps, SortedFilesGoBackOnUndoAndOnlyTheFoldersTheRunMadeGo) {
  TempDir data, in, out;
  for (const char* name : {"a.JPG", "song.mp3", "backup.tar.gz"})
    write_text(in / name, name);
  // Needed twice: it causes the name clash for a.JPG, and it makes `images` a folder that the undo
  // must leave alone.
  write_text(out / "images" / "a.JPG", "already there");
  IpcSession ipc({"--data-dir", data.path().string()});

  std::string reply =
      ipc.request(run_request(1,
                              {file_ref(in, "a.JPG"), file_ref(in, "missing.txt"),
                               file_ref(in, "song.mp3"), file_ref(in, "backup.tar.gz")},
                              R"([{"type":"classify_move","by":"type","destination":)" +
                                  json_quoted(out.path().string()) + "}]"));
  // Results come in input order. The missing second file gets its error in its own entry, and the
  // two files after it are still moved.
  EXPECT_EQ(
      reply,
      ok_reply(1, "[" + moved(in.text("a.JPG"), out / "images" / "a (1).JPG") + "," +
                      path_only(in.text("missing.txt"), parvex_test::missing_file_text()) + "," +
                      moved(in.text("song.mp3"), out / "audio" / "song.mp3") + "," +
                      moved(in.text("backup.tar.gz"), out / "archives" / "backup.tar.gz") + "]"));

  json::Value history = ok_value(ipc.request(R"({"id":2,"cmd":"list_undo"})"));
  // ASSERT rather than EXPECT here and on the size, because the lines below index the array.
  ASSERT_TRUE(history.is_array());
  ASSERT_EQ(history.as_array().size(), 1u);
  const json::Value& record = history.as_array()[0];
  EXPECT_EQ(record.find("operation")->as_string(), "file_move");
  // Four files were asked for but only three moved; the missing one is not counted.
  EXPECT_EQ(record.find("file_count")->as_uint(), 3u);
  EXPECT_EQ(record.find("description")->as_string(), "文件移动 3 个文件");
  EXPECT_EQ(record.find("source")->as_string(), "page");

  // The program chooses the id, so it has to be read from the record before undo_details and
  // undo_operation can be called with it.
  std::string id = record.find("id")->as_string();
  json::Value details =
      ok_value(ipc.request(R"({"id":9,"cmd":"undo_details","args":{"id":")" + id + "\"}}"));
  ASSERT_TRUE(details.is_object());
  // Three moves, and the three folders the run made ("others" for the
  // file that was not there).
  EXPECT_EQ(details.find("steps")->as_array().size(), 6u);
  // The details must be asked for before this call, since the undo takes the record off the list.
  EXPECT_EQ(ipc.request(R"({"id":3,"cmd":"undo_operation","args":{"id":")" + id + "\"}}"),
            ok_reply(3, "null"));
  for (const char* name : {"a.JPG", "song.mp3", "backup.tar.gz"})
    EXPECT_EQ(read_text(in / name), name);
  // The file that held the name first keeps its content: the undo took back `a (1).JPG` and not
  // its neighbour.
  EXPECT_EQ(read_text(out / "images" / "a.JPG"), "already there");
  EXPECT_FALSE(fs::exists(out / "images" / "a (1).JPG"));
  // The folders the run made go with it; the one that was there stays.
  EXPECT_FALSE(fs::exists(out / "audio"));
  EXPECT_FALSE(fs::exists(out / "archives"));
  EXPECT_TRUE(fs::is_directory(out / "images"));
  // An undone run cannot be undone again; its record is gone.
  EXPECT_EQ(ipc.request(R"({"id":4,"cmd":"list_undo"})"), ok_reply(4, "[]"));
  EXPECT_EQ(ipc.finish(), 0);
}

#ifndef _WIN32
// `hex` is pasted between quotes without escaping, which is fine for hex digits. An error text
// from tool_digest ends up here too and simply makes the comparison fail.
std::string with_checksum(const std::string& path, const std::string& hex) {
  return R"({"path":)" + json_quoted(path) + R"(,"new_path":null,"error":null,"checksum":")" + hex +
         "\"}";
}

// The system's own digest programs, as a second opinion.
std::string tool_digest(const char* tool, const fs::path& file) {
  // The single quotes keep a path with spaces in one piece for the shell. The path itself must not
  // contain a single quote.
  std::string command = std::string(tool) + " '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // The message is returned in place of a digest, so the failed comparison in the test shows what
  // went wrong.
  if (pipe == nullptr)
    return "cannot run " + command;
  char buf[256] = {};
  // One line is enough: the tools print the digest, a space and the file name. A SHA-256 digest
  // has 64 digits, so it fits the buffer even if a long path gets cut off. No output gives an
  // empty string.
  std::string out = std::fgets(buf, sizeof buf, pipe) != nullptr ? buf : "";
  ::pclose(pipe);
  // Without a space, find() gives npos and the whole text is returned.
  return out.substr(0, out.find(' '));
}

// Two checksum operations run over two files, so the reply holds four entries: both files with
// SHA-256, then both with MD5.
TEST(FileOps, ChecksumsEqualThoseOfTheSystemTools) {
  TempDir data, in;
  // Three MiB and 5 bytes, so that the length is no multiple of a power-of-two block size and the
  // last block read is a partial one.
  std::string content(3 * 1024 * 1024 + 5, '\0');
  // Fills the file with varied bytes that are the same on every run. For i = 1 the product shifted
  // right by 13 is 324027, whose low byte is 187.
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_text(in / "big.bin", content);
  write_text(in / "empty.bin", "");
  IpcSession ipc({"--data-dir", data.path().string()});
  std::string reply = ipc.request(run_request(
      1, {file_ref(in, "big.bin"), file_ref(in, "empty.bin")},
      R"([{"type":"checksum","algorithm":"sha256"},{"type":"checksum","algorithm":"md5"}])"));
  // The MD5 of empty input is a fixed value, so it is written out; the other three digests come
  // from the system's tools.
  EXPECT_EQ(
      reply,
      ok_reply(
          1,
          "[" + with_checksum(in.text("big.bin"), tool_digest("sha256sum", in / "big.bin")) + "," +
              with_checksum(in.text("empty.bin"), tool_digest("sha256sum", in / "empty.bin")) +
              "," + with_checksum(in.text("big.bin"), tool_digest("md5sum", in / "big.bin")) + "," +
              with_checksum(in.text("empty.bin"), "d41d8cd98f00b204e9800998ecf8427e") + "]"));
  // Checksums change nothing on disk, so there is nothing to undo.
  EXPECT_EQ(ipc.request(R"({"id":2,"cmd":"list_undo"})"), ok_reply(2, "[]"));
  EXPECT_EQ(ipc.finish(), 0);
}

#endif

// The cases share one session and one file and run in order. The last one moves a.txt away, so a
// new case that needs the file must go before it.
TEST(FileOps, CallerErrorsAndFailedRuns) {
  TempDir data, in, out;
  write_text(in / "a.txt", "a");
  std::string a = file_ref(in, "a.txt");
  const std::string variants = "expected one of `classify_move`, `checksum`, `modify_attributes`";
  struct Case {
    std::string ops;
    std::string error;
  };
  // The first four are refused while the arguments are read and name the `ops` argument. The last
  // two get past that and fail with the file operation prefix; the upper-case algorithm name is
  // one of them.
  const std::vector<Case> cases = {
      {R"([{"type":"rename"}])",
       "invalid args `ops` for command `execute_file_ops`: unknown variant `rename`, " + variants},
      {R"([{"algorithm":"md5"}])",
       "invalid args `ops` for command `execute_file_ops`: missing field `type`"},
      {R"([{"type":"checksum"}])",
       "invalid args `ops` for command `execute_file_ops`: missing field `algorithm`"},
      {R"([{"type":"classify_move","by":"type"}])",
       "invalid args `ops` for command `execute_file_ops`: missing field `destination`"},
      {R"([{"type":"checksum","algorithm":"SHA256"}])", "文件操作错误: 不支持的校验算法"},
      // The move happens, then the checksum cannot read the old path.
      {R"([{"type":"classify_move","by":"size","destination":)" + json_quoted(out.path().string()) +
           R"(},{"type":"checksum","algorithm":"md5"}])",
       "文件操作错误: 读取失败 " + in.text("a.txt") + ": " + parvex_test::missing_file_text()},
  };
  IpcSession ipc({"--data-dir", data.path().string()});
  // The ids run from 1 to 6 here, apart from the fixed 99 and 100 below, and each reply must carry
  // its own.
  int id = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(ipc.request(run_request(id, {a}, c.ops)), error_reply(id, c.error)) << c.ops;
    ++id;
  }
  // The move of the last case stays in effect although the command failed. A file of one byte is
  // sorted by size into `small`.
  EXPECT_EQ(read_text(out / "small" / "a.txt"), "a");
  // A run that ends in an error leaves no undo record, not even for the move it made.
  EXPECT_EQ(ipc.request(R"({"id":99,"cmd":"list_undo"})"), ok_reply(99, "[]"));
  EXPECT_EQ(ipc.request(R"({"id":100,"cmd":"execute_file_ops","args":{"files":[],"ops":[]}})"),
            ok_reply(100, "[]"));
  EXPECT_EQ(ipc.finish(), 0);
}

#ifndef _WIN32
// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
// 0100444 becomes 0444. `st` starts zeroed, so a failed stat reads as 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Three requests act on the same file, each starting from the mode the one before left. In a POSIX
// TZ string the sign counts westward, so `XST-8` means UTC+8.
TEST(FileOps, AttributesChangeOnlyAsAsked) {
  TempDir data, in;
  write_text(in / "a.txt", "a");
  // Group write is set on purpose: it shows that read-only clears every write bit, and that
  // lifting it gives back only the owner's.
  fs::permissions(in / "a.txt", static_cast<fs::perms>(0664));
  // The child reads dates in a zone eight hours ahead of UTC.
  IpcSession ipc({"--data-dir", data.path().string()}, {{"TZ", "XST-8"}});
  std::string a = file_ref(in, "a.txt");

  // The date has no zone, so the child takes it as its local time: 10:00 in UTC+8 is 02:00 UTC.
  EXPECT_EQ(
      ipc.request(run_request(
          1, {a},
          R"([{"type":"modify_attributes","read_only":true,"modified_date":"2026-12-06T10:00:00"}])")),
      ok_reply(1, "[" + path_only(in.text("a.txt")) + "]"));
  EXPECT_EQ(mode_of(in / "a.txt"), 0444u);
  struct stat st {};
  ::stat((in / "a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'796'522'400);  // 2026-12-06 02:00:00 UTC

  // A null leaves an attribute as it is. The unsupported `hidden` is reported in the file's entry,
  // and the command itself still answers with ok.
  EXPECT_EQ(
      ipc.request(run_request(
          2, {a},
          R"([{"type":"modify_attributes","read_only":null,"hidden":true,"created_date":null}])")),
      ok_reply(2, "[" + path_only(in.text("a.txt"), "此平台不支持隐藏属性") + "]"));
  EXPECT_EQ(mode_of(in / "a.txt"), 0444u);

  // The date is refused, yet `read_only` from the same operation still takes effect, as the mode
  // below shows.
  EXPECT_EQ(ipc.request(run_request(
                3, {a},
                R"([{"type":"modify_attributes","read_only":false,"modified_date":"tomorrow"}])")),
            ok_reply(3, "[" + path_only(in.text("a.txt"), "无效的日期: tomorrow") + "]"));
  // 0444 gains only the owner's write bit; the group's bit from the initial 0664 does not return.
  EXPECT_EQ(mode_of(in / "a.txt"), 0644u);
  EXPECT_EQ(ipc.finish(), 0);
}

#else

// The file's time of `kind` (its creation or its last write) in seconds
// since 1970.
long long seconds_of(const fs::path& path, bool created) {
  // Asking only for FILE_READ_ATTRIBUTES is enough for GetFileTime, and it works on the file after
  // it was made read-only.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  FILETIME creation{}, written{};
  GetFileTime(file, &creation, nullptr, &written);
  CloseHandle(file);
  const FILETIME& t = created ? creation : written;
  // A FILETIME is a 64-bit count in two 32-bit halves. The high half is widened before the shift,
  // or its bits would be lost.
  auto ticks = (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  // FILETIME counts steps of 100 ns from 1601. The constant moves the start to 1970, and ten
  // million steps make a second; fractions are dropped.
  return (ticks - 116444736000000000LL) / 10'000'000;
}

TEST(FileOps, WindowsSetsHiddenReadOnlyAndBothDates) {
  TempDir data, in;
  write_text(in / "a.txt", "a");
  // The child reads dates in a zone eight hours ahead of UTC.
  IpcSession ipc({"--data-dir", data.path().string()}, {{"TZ", "XST-8"}});
  std::string a = file_ref(in, "a.txt");

  // The two dates use different separators, a space and a `T`, and both forms must be accepted.
  EXPECT_EQ(
      ipc.request(run_request(1, {a},
                              R"([{"type":"modify_attributes","read_only":true,"hidden":true,)"
                              R"("created_date":"2001-02-03 04:05:06",)"
                              R"("modified_date":"2026-12-06T10:00:00"}])")),
      ok_reply(1, "[" + path_only(in.text("a.txt")) + "]"));
  DWORD attributes = GetFileAttributesW((in / "a.txt").c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  // The creation date is compared only where keeps_creation_time reports true for the test's
  // directory. Local 04:05:06 minus eight hours falls on the day before.
  if (keeps_creation_time(in.path())) {
    EXPECT_EQ(seconds_of(in / "a.txt", true), 981'144'306);  // 2001-02-02 20:05:06 UTC
  }
  EXPECT_EQ(seconds_of(in / "a.txt", false), 1'796'522'400);  // 2026-12-06 02:00:00 UTC

  EXPECT_EQ(ipc.request(run_request(
                2, {a}, R"([{"type":"modify_attributes","read_only":false,"hidden":false}])")),
            ok_reply(2, "[" + path_only(in.text("a.txt")) + "]"));
  attributes = GetFileAttributesW((in / "a.txt").c_str());
  // Zero only if both bits are clear, so one check covers both attributes.
  EXPECT_FALSE(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(read_text(in / "a.txt"), "a");
  EXPECT_EQ(ipc.finish(), 0);
}

#endif

// Long file runs report progress after each file of each operation.
TEST(FileOps, SendsAProgressEventAfterEachFileOfEachOperation) {
  // Two operations over two files give four events, counted through the whole run and not anew for
  // each operation.
  TempDir data, dir;
  write_text(dir / "a.txt", "a");
  write_text(dir / "b.txt", "b");
  IpcSession ipc({"--data-dir", data.path().string()});
  std::string reply = ipc.request(run_request(
      1, {file_ref(dir, "a.txt"), file_ref(dir, "b.txt")},
      R"([{"type":"checksum","algorithm":"md5"},{"type":"checksum","algorithm":"sha1"}])"));
  // ASSERT, so that a failed run ends the test here and does not go on to wait for events.
  ASSERT_TRUE(reply.starts_with(R"({"id":1,"ok":[)")) << reply;
  // Odd counts belong to a.txt and even ones to b.txt: done = 3 is a.txt again, now for sha1.
  for (std::size_t done = 1; done <= 4; ++done) {
    std::string name = done % 2 == 1 ? "a.txt" : "b.txt";
    EXPECT_EQ(ipc.read_line(), R"({"event":"file-progress","payload":{"done":)" +
                                   std::to_string(done) + R"(,"path":)" +
                                   json_quoted(dir.text(name)) + R"(,"total":4}})");
  }
}

}  // namespace
}  // namespace parvex_test
