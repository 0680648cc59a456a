#pragma once

// Undo records handed from a program that ends right after its runs
// (`parvex apply` in a script) to the one that keeps the history for the
// user: the window, or browser mode. A record is a file in the data folder
// until that program takes it; its backups stay on disk, claimed by no one,
// and start-up pruning leaves them alone.
//
//   undo::set_handoff_folder(data_dir / "handoff");     // once, at start
//   undo::hand_over(state);          // the short-lived program, before it ends
//   undo::take_handed_over(state);   // the window: at start, and when told
//
// Files that wait longer than anyone takes them are bounded: a hand-over
// keeps the newest 50 and removes the rest, with their backups.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "undo/undo.hpp"

namespace parvex_lib::undo {

// What a program that handed records over tells the window through the
// single-instance channel.
inline constexpr std::string_view kHandoffMessage = "undo-handoff";

void set_handoff_folder(std::filesystem::path folder);

// Writes every record of `state` to the hand-over folder, oldest first,
// lets go of their backups and empties `state`. Yields how many were
// written; a record that cannot be written stays in `state`.
std::size_t hand_over(UndoState& state);

// Adds every record waiting in the hand-over folder to `state`, oldest
// first, and removes its file. A record whose backups another program
// still holds waits for the next call. Yields how many were added.
std::size_t take_handed_over(UndoState& state);

// Whether a waiting record names `folder` as its backups.
bool is_handed_over_backup(const std::filesystem::path& folder);

}  // namespace parvex_lib::undo
