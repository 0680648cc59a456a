// Digests: known vectors, agreement with the system's md5sum, sha1sum and
// sha256sum on real files (also across the 1 MiB piece boundary), and the
// failures that stop a run.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fileops/fileops.hpp"
#include "support/system_text.hpp"
#include "unit/fileops/fileops_fixture.hpp"

namespace parvex_lib::fileops {
namespace {

namespace fs = std::filesystem;
using parvex_test::TempDir;
using parvex_test::write_text;

// An unknown algorithm returns a text that cannot equal a hex digest, so a comparison fails
// readably instead of reading an empty result.
std::string digest_of(std::string_view algorithm, std::string_view bytes) {
  auto digest = Digest::create(algorithm);
  if (!digest)
    return "no digest";
  digest->update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  return digest->finish_hex();
}

// Published digests of the empty text and "abc". The empty case also shows that finishing after an
// update with zero bytes works.
TEST(Digest, KnownVectors) {
  struct Case {
    const char* algorithm;
    const char* input;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(digest_of(c.algorithm, c.input), c.hex) << c.algorithm << " of '" << c.input << "'";
}

// Names are matched exactly: capitals, a hyphen or a trailing blank make a name unknown, and
// nothing is trimmed or folded first.
TEST(Digest, OnlyTheThreeLowerCaseNamesAreKnown) {
  for (const char* name : {"SHA256", "sha-256", "MD5", "sha512", "crc32", "", "sha256 "})
    EXPECT_FALSE(Digest::create(name).has_value()) << name;
  for (const char* name : {"md5", "sha1", "sha256"})
    EXPECT_TRUE(Digest::create(name).has_value()) << name;
}

TEST(Digest, PiecesGiveTheSameDigestAsTheWholeText) {
  std::string text(3000, 'q');
  // Gives a pattern that repeats every 251 bytes, out of step with SHA-256's 64-byte blocks, so a
  // block that is skipped or hashed twice changes the digest.
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>(i * 31 % 251);
  auto digest = Digest::create("sha256");
  ASSERT_TRUE(digest);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // The pieces are 1, 0, 2046 and 953 bytes, 3000 together. The first leaves a block partly
  // filled, the empty one must change nothing, and the third ends at byte 2047, one short of a
  // block boundary, so the last has to complete a block.
  digest->update(std::span(bytes, 1));
  digest->update(std::span(bytes + 1, 0));
  digest->update(std::span(bytes + 1, 2046));
  digest->update(std::span(bytes + 2047, text.size() - 2047));
  EXPECT_EQ(digest->finish_hex(), digest_of("sha256", text));
}

// The first word of what `tool` prints for `file`.
#ifndef _WIN32
// The Linux digest programs, as a second opinion.
std::string system_digest(const char* tool, const fs::path& file) {
  // Quoted so that the shell takes a path with blanks as one argument.
  std::string command = std::string(tool) + " '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // The text is returned in place of a digest, so the caller's comparison fails and shows which
  // command would not start.
  if (pipe == nullptr)
    return "cannot run " + command;
  std::string out;
  char buf[256];
  // A line longer than the buffer arrives in several parts, which are simply joined.
  while (std::fgets(buf, sizeof buf, pipe) != nullptr)
    out += buf;
  ::pclose(pipe);
  // These tools print the digest, blanks and then the file name. With no blank in the output the
  // whole text is returned, which then shows up in the failed comparison.
  return out.substr(0, out.find(' '));
}

// The standard fixes the generator's output for a given seed, so a failing sample can be produced
// again with the same bytes.
std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out)
    c = static_cast<char>(gen() & 0xff);
  return out;
}

TEST(FileChecksum, MatchesTheSystemToolsOnRealFiles) {
  TempDir dir;
  constexpr std::size_t kPiece = kChecksumPiece;
  struct Sample {
    const char* name;
    std::string content;
  };
  // The sizes sit around the piece length: none, 3 bytes, one byte under, exactly one piece, one
  // byte over, and three pieces with 17 bytes left. They are built from kChecksumPiece, so they
  // follow it if it changes. Each sample has its own seed and therefore different content.
  const std::vector<Sample> samples = {
      {"empty.bin", ""},
      {"abc.txt", "abc"},
      {"one-piece-less-one.bin", pseudo_random_bytes(kPiece - 1, 1)},
      {"one-piece.bin", pseudo_random_bytes(kPiece, 2)},
      {"one-piece-and-one.bin", pseudo_random_bytes(kPiece + 1, 3)},
      {"three-pieces-and-a-bit.bin", pseudo_random_bytes(3 * kPiece + 17, 4)},
  };
  struct Tool {
    const char* algorithm;
    const char* command;
  };
  const std::vector<Tool> tools = {{"md5", "md5sum"}, {"sha1", "sha1sum"}, {"sha256", "sha256sum"}};
  for (const Sample& sample : samples) {
    write_text(dir / sample.name, sample.content);
    for (const Tool& tool : tools) {
      auto ours = file_checksum(dir.text(sample.name), tool.algorithm);
      // Stops here on an error, because the next line reads the digest out of the result.
      ASSERT_TRUE(ours) << ours.error().display();
      EXPECT_EQ(*ours, system_digest(tool.command, dir / sample.name))
          << tool.algorithm << " of " << sample.name;
    }
  }
}

#endif

TEST(FileChecksum, FailuresNameThePathAndTheSystemText) {
  TempDir dir;
  write_text(dir / "readable.txt", "abc");
  fs::create_directories(dir / "folder");
  struct Case {
    std::string path;
    const char* algorithm;
    std::string expected;
  };
  // Read failures name the path and the system's reason, while an unsupported algorithm gives a
  // fixed text without a path. The last case has both problems and expects the read failure, so
  // the file must be tried before the algorithm is rejected.
  const std::vector<Case> cases = {
      {dir.text("missing.txt"), "sha256",
       "文件操作错误: 读取失败 " + dir.text("missing.txt") + ": " +
           parvex_test::missing_file_text()},
      {dir.text("folder"), "md5",
       "文件操作错误: 读取失败 " + dir.text("folder") + ": " +
           parvex_test::folder_in_the_way_text()},
      {dir.text("readable.txt"), "SHA256", "文件操作错误: 不支持的校验算法"},
      // A file that cannot be read reports that, even with an unknown algorithm.
      {dir.text("missing.txt"), "crc32",
       "文件操作错误: 读取失败 " + dir.text("missing.txt") + ": " +
           parvex_test::missing_file_text()},
  };
  for (const Case& c : cases) {
    auto result = file_checksum(c.path, c.algorithm);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().display(), c.expected);
  }
}

TEST(FileChecksum, TheRunStopsAtTheFirstFileThatFails) {
  TempDir dir;
  write_text(dir / "a.txt", "abc");
  write_text(dir / "c.txt", "c");
  // b.txt is listed but was not created. The files on either side of it are readable, so the error
  // can come from this one alone, and it has to fail the run instead of becoming a result row.
  std::vector<FileRef> files = {parvex_test::ref(dir, "a.txt"), parvex_test::ref(dir, "b.txt"),
                                parvex_test::ref(dir, "c.txt")};
  std::vector<FileOpResult> results;
  auto done = run_checksum(Checksum{"md5"}, files, results);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(), "文件操作错误: 读取失败 " + dir.text("b.txt") + ": " +
                                        parvex_test::missing_file_text());
}

}  // namespace
}  // namespace parvex_lib::fileops
