#pragma once

// The body of a watcher's thread. Private to src/watchers.

#include <cstdint>
#include <span>
#include <string>

#include "watchers/watchers.hpp"

namespace parvex_lib::watchers {

// Announces what is added to one folder and, with a recipe, applies it to
// the files that settle, batch by batch, until the watch is cancelled.
class Worker {
 public:
  Worker(SchedulerState& state, WatcherRecord record, Needs needs)
      : m_state(state),
        m_record(std::move(record)),
        m_needs(std::move(needs)),
        m_batcher(m_needs.batch_quiet_spell) {
    m_applying = !m_record.recipe_name.empty();
  }

  void run(platform::FolderWatch& folder_watch);

 private:
  void announce(std::span<const std::filesystem::path> added);
  void gather(std::span<const std::filesystem::path> settled);
  void handle(std::vector<std::string> files);
  void report(std::span<const apply::FileOutcome> outcomes);
  void count(std::span<const apply::FileOutcome> outcomes);

  SchedulerState& m_state;
  WatcherRecord m_record;  // as started; the shared one holds the counts
  Needs m_needs;
  bool m_applying = false;
  // Number rules go on from batch to batch for as long as the watcher runs.
  std::uint64_t m_numbered = 0;
  Batcher m_batcher;
  OwnOutputs m_own_outputs;
};

}  // namespace parvex_lib::watchers
