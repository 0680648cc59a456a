#pragma once

// Helpers for the rename engine's tests: chains written as JSON text, and
// snapshots of a folder's files.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "rules/rules.hpp"
#include "support/temp_dir.hpp"

namespace parvex_lib::rules::testing {

// A chain that exchanges the stems "a" and "b" through a third name.
inline constexpr const char* kSwapAB = R"([
  {"type":"replace","find":"a","replace":"q","use_regex":false,"ignore_case":false},
  {"type":"replace","find":"b","replace":"a","use_regex":false,"ignore_case":false},
  {"type":"replace","find":"q","replace":"b","use_regex":false,"ignore_case":false}])";

// A chain from its JSON text; fails the test when it does not decode.
inline CompiledChain chain_of(std::string_view json_text) {
  auto doc = json::parse(json_text);
  EXPECT_TRUE(doc.has_value()) << json_text;
  if (!doc)
    return CompiledChain({});
  auto chain = decode_rule_chain(*doc);
  EXPECT_TRUE(chain.has_value()) << json_text << " → " << chain.error().message;
  if (!chain)
    return CompiledChain({});
  return CompiledChain(std::move(*chain));
}

// Every entry directly in `folder`: name → content ("<dir>" for folders,
// "<link>" for symbolic links). Temporary names left behind show up here.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      files[name] = "<link>";
    } else if (entry.is_directory()) {
      files[name] = "<dir>";
    } else {
      files[name] = parvex_test::read_text(entry.path());
    }
  }
  return files;
}

// Creates each file of `files` (name → content) in `dir`.
inline void create_files(const parvex_test::TempDir& dir,
                         const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files)
    parvex_test::write_text(dir / name, content);
}

}  // namespace parvex_lib::rules::testing
