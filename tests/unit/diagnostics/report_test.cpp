/*
 * Pins the text export_diagnostics builds from a DiagnosticBuffer and the limit push_entry keeps
 * on it. Entries go in through push_entry and are checked either as report text or directly
 * through the handle from lock(). A fixed timestamp lets whole reports be compared character by
 * character.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/diagnostics.hpp"

namespace parvex_lib::diagnostics {
namespace {

DiagnosticEntry entry(std::string level, std::string message,
                      std::optional<json::Value> details = std::nullopt) {
  return DiagnosticEntry{"2025-01-01 10:00:00", std::move(level), std::move(message),
                         std::move(details)};
}

TEST(ExportDiagnosticsTest, EmptyBufferGivesEmptyText) {
  DiagnosticBuffer buffer;
  EXPECT_EQ(export_diagnostics(buffer), "");
}

TEST(ExportDiagnosticsTest, DetailsFollowOnAnIndentedCompactLine) {
  DiagnosticBuffer buffer;
  push_entry(buffer, entry("INFO", "x", json::Value(json::Array{1, 2})));
  EXPECT_EQ(export_diagnostics(buffer), "[2025-01-01 10:00:00] [INFO] x\n  [1,2]\n");
}

// Object members keep the order they were added, so "path" comes before "code". An empty message
// still leaves the blank after the level's bracket.
TEST(ExportDiagnosticsTest, EntriesInOrderWithAndWithoutDetails) {
  DiagnosticBuffer buffer;
  push_entry(buffer, entry("WARN", "disk almost full"));
  json::Object details;
  details.push_back(json::Member{"path", json::Value("/tmp/a b")});
  details.push_back(json::Member{"code", json::Value(13)});
  push_entry(buffer, DiagnosticEntry{"2025-01-02 03:04:05", "ERROR", "rename failed",
                                     json::Value(std::move(details))});
  push_entry(buffer, entry("WARN", ""));
  EXPECT_EQ(export_diagnostics(buffer),
            "[2025-01-01 10:00:00] [WARN] disk almost full\n"
            "[2025-01-02 03:04:05] [ERROR] rename failed\n"
            "  {\"path\":\"/tmp/a b\",\"code\":13}\n"
            "[2025-01-01 10:00:00] [WARN] \n");
}

// 205 entries against a limit of 200 push out the five oldest, m0 to m4, so the list runs from m5
// to m204.
TEST(PushEntryTest, KeepsTheNewestTwoHundred) {
  DiagnosticBuffer buffer;
  for (int i = 0; i < 205; ++i)
    push_entry(buffer, entry("WARN", "m" + std::to_string(i)));
  {
    // The scope ends this hold on the buffer before export_diagnostics reads it.
    auto list = buffer.lock();
    ASSERT_EQ(list->entries.size(), 200u);
    EXPECT_EQ(list->entries.front().message, "m5");
    EXPECT_EQ(list->entries.back().message, "m204");
  }
  std::string report = export_diagnostics(buffer);
  EXPECT_TRUE(report.starts_with("[2025-01-01 10:00:00] [WARN] m5\n"));
  EXPECT_TRUE(report.ends_with("[2025-01-01 10:00:00] [WARN] m204\n"));
  // The bracket and the newline make this match the whole message; a bare "m4" would also be found
  // in "m40".
  EXPECT_EQ(report.find("] m4\n"), std::string::npos);
}

// The 200th entry still fits beside m0; dropping begins with the 201st.
TEST(PushEntryTest, AtCapacityExactlyNothingIsDropped) {
  DiagnosticBuffer buffer;
  for (int i = 0; i < 200; ++i)
    push_entry(buffer, entry("WARN", "m" + std::to_string(i)));
  auto list = buffer.lock();
  ASSERT_EQ(list->entries.size(), 200u);
  EXPECT_EQ(list->entries.front().message, "m0");
}

}  // namespace
}  // namespace parvex_lib::diagnostics
