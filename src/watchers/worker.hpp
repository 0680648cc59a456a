#pragma once

// The body of a watcher's thread. Private to src/watchers.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "watchers/watchers.hpp"

namespace parvex_lib::watchers {

// Reads a folder watch on a thread of its own and keeps what it reads, so
// that the system's queue of changes is emptied while the watcher's thread
// handles a batch (a batch can hold seconds of files, and its renames add
// to the same queue). Ends and joins its thread when it goes away.
class ChangeReader {
 public:
  explicit ChangeReader(platform::FolderWatch& watch);
  ChangeReader(const ChangeReader&) = delete;
  ChangeReader& operator=(const ChangeReader&) = delete;
  ~ChangeReader();

  // Waits until something was read or `timeout` has passed (nullopt: no
  // limit), then yields what was read since the last call, in order,
  // possibly nothing. Nullopt once the watch has ended.
  std::optional<std::vector<platform::FolderChanges>> wait(
      std::optional<std::chrono::milliseconds> timeout);

 private:
  void read();

  platform::FolderWatch& m_watch;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<platform::FolderChanges> m_read;
  bool m_ended = false;
  std::thread m_thread;  // last: it starts once the rest is ready
};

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
  void take(const platform::FolderChanges& changes);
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
