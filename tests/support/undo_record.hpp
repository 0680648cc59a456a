#pragma once

// The newest undo record as one line of text, so that a test can compare a
// whole record at once:
//   "rename /d/a.txt → /d/b.txt | /d/b.txt → /d/a.txt", or "no record".
// A replaced file shows as "(replaced)", with "(backup)" when it was kept.

#include <string>

#include "undo/undo.hpp"

namespace parvex_test {

inline std::string last_undo_record(parvex_lib::undo::UndoState& state) {
  auto records = state.lock();
  if (records->empty())
    return "no record";
  const parvex_lib::undo::UndoRecord& record = records->back();
  std::string text(parvex_lib::undo::operation_name(record.operation));
  for (std::size_t i = 0; i < record.changes.size(); ++i) {
    const parvex_lib::undo::Change& c = record.changes[i];
    text += (i == 0 ? " " : " | ") + c.original_path + " → " + c.new_path;
    if (c.replaced)
      text += c.backup_path.empty() ? " (replaced)" : " (replaced, backup)";
  }
  return text;
}

}  // namespace parvex_test
