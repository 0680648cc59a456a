#pragma once

// The old bytes of files that image runs replace, kept so that an undo can
// put the originals back byte for byte.
//
//   undo::set_backup_store({data_dir / "backups"});        // once, at start
//   auto backups = undo::Backups::for_new_run();            // nullptr: none kept
//   std::string kept = backups->keep(output, index);        // before replacing
//   ... hand `backups` to the run's undo record; they leave with it
//
// Each run's backups live in a folder of their own, <store>/<id>/<index>,
// claimed by a lock file <store>/<id>.lock while a record of this process
// holds them. A backup is a hard link when the file is on the store's
// volume, so nothing is copied; otherwise a copy, and copies together stay
// within a size cap: the oldest runs' backups go first. Backups no live
// record holds are removed with prune_backups() at start.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/platform.hpp"

namespace parvex_lib::undo {

inline constexpr std::uint64_t kBackupCopyCap = std::uint64_t{2} << 30;  // 2 GiB

struct BackupStore {
  std::filesystem::path folder;  // empty: no backups are kept
  std::uint64_t copy_cap = kBackupCopyCap;
  bool links = true;  // false: always copy (tests of the copy path)
};

// Where backups are kept, and how. Call before any run.
void set_backup_store(BackupStore store);

// One run's backups. Destroying it removes them.
class Backups {
 public:
  // A new folder for a run (made with its first backup); nullptr when no
  // store is set or the folder cannot be claimed.
  static std::unique_ptr<Backups> for_new_run();
  // The folder of a run cut short, taken over by recovery; nullptr when
  // another live program holds it.
  static std::unique_ptr<Backups> adopt(const std::filesystem::path& folder);
  ~Backups();
  Backups(const Backups&) = delete;
  Backups& operator=(const Backups&) = delete;

  const std::filesystem::path& folder() const { return m_folder; }
  // Where backup `index` goes.
  std::filesystem::path path_for(std::size_t index) const;

  // Keeps the bytes `file` holds now as backup `index`, made durable before
  // it returns. Yields the backup's path, or empty text when none could be
  // kept (over the cap, or the store cannot be written). Safe to call from
  // several threads for different indexes.
  std::string keep(const std::filesystem::path& file, std::size_t index);
  // Drops backup `index` (the file it kept was not replaced after all).
  void discard(std::size_t index);

  // Gives up this process's claim and leaves the backups on disk, for
  // another program to adopt(); yields their folder.
  static std::filesystem::path let_go(std::unique_ptr<Backups> run);

 private:
  Backups(std::filesystem::path folder, std::unique_ptr<platform::FileLock> lock);
  platform::IoResult<void> make_folder();

  std::filesystem::path m_folder;
  std::unique_ptr<platform::FileLock> m_lock;
  std::mutex m_made_mutex;
  bool m_made = false;
  bool m_let_go = false;
};

// Removes every run's backups that no live program holds and `wanted` does
// not ask to keep: the undo history is not kept between runs of the
// program, so at start only the records recovery made and those handed
// over for a later program still need theirs. `wanted` is asked while the
// folder is claimed, so a folder let go after the question is not lost.
void prune_backups(const std::function<bool(const std::filesystem::path&)>& wanted = {});

}  // namespace parvex_lib::undo
