#include "undo/backups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/base.hpp"
#include "diagnostics/diagnostics.hpp"

namespace parvex_lib::undo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "parvex_lib::undo";
constexpr std::string_view kLockSuffix = ".lock";

// The store, and the bytes each live run's folder holds in copies, oldest
// run first.
struct Store {
  std::mutex mutex;
  BackupStore config;
  struct Copies {
    const Backups* owner;
    fs::path folder;
    std::uint64_t bytes = 0;
  };
  std::list<Copies> copies;
  std::uint64_t copied = 0;
};

Store& store() {
  static Store value;
  return value;
}

BackupStore current_store() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return s.config;
}

fs::path lock_path(const fs::path& folder) {
  fs::path path = folder;
  path += platform::path_from_utf8(kLockSuffix);
  return path;
}

std::uint64_t bytes_in(const fs::path& folder) {
  std::uint64_t total = 0;
  if (auto entries = platform::list_folder(folder, platform::Links::Keep)) {
    for (const platform::FolderEntry& e : *entries) {
      if (auto stat = platform::stat_following_links(e.path))
        total += stat->size;
    }
  }
  return total;
}

void remove_folder(const fs::path& folder) {
  if (auto removed = platform::remove_tree(folder); !removed)
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     fmt::format("无法删除备份 {}: {}", platform::path_to_utf8(folder),
                                 removed.error().display()));
}

// Room for `bytes` more in copies for `owner`: the backups of older runs go,
// oldest first, until they fit. False when even then they would not.
bool reserve_copy(const Backups& owner, std::uint64_t bytes) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  for (auto it = s.copies.begin(); s.copied + bytes > s.config.copy_cap && it != s.copies.end();
       ++it) {
    if (it->owner == &owner || it->bytes == 0)
      continue;
    remove_folder(it->folder);
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     fmt::format("备份超出 {} MiB 的上限, 已删除较早的备份 {}",
                                 s.config.copy_cap >> 20, platform::path_to_utf8(it->folder)));
    s.copied -= it->bytes;
    it->bytes = 0;
  }
  if (s.copied + bytes > s.config.copy_cap)
    return false;
  s.copied += bytes;
  auto mine = std::ranges::find(s.copies, &owner, &Store::Copies::owner);
  if (mine != s.copies.end())
    mine->bytes += bytes;
  return true;
}

void release_copy(const Backups& owner, std::uint64_t bytes) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  auto mine = std::ranges::find(s.copies, &owner, &Store::Copies::owner);
  if (mine == s.copies.end())
    return;
  std::uint64_t released = std::min(bytes, mine->bytes);
  mine->bytes -= released;
  s.copied -= released;
}

void register_run(const Backups& owner, std::uint64_t bytes) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.copies.push_back({&owner, owner.folder(), bytes});
  s.copied += bytes;
}

void unregister_run(const Backups& owner) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  auto mine = std::ranges::find(s.copies, &owner, &Store::Copies::owner);
  if (mine == s.copies.end())
    return;
  s.copied -= mine->bytes;
  s.copies.erase(mine);
}

// The claim on a run's folder, or nullptr when someone holds it.
std::unique_ptr<platform::FileLock> claim(const fs::path& folder) {
  auto lock = platform::FileLock::try_lock(lock_path(folder));
  if (!lock || !*lock)
    return nullptr;
  return std::move(*lock);
}

// A copy of `file` at `backup`, flushed to disk.
platform::IoResult<void> copy_durably(const fs::path& file, const fs::path& backup) {
  auto bytes = platform::read_file(file);
  if (!bytes)
    return std::unexpected(bytes.error());
  return platform::write_file_replacing(backup, *bytes);
}

}  // namespace

void set_backup_store(BackupStore config) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.config = std::move(config);
}

Backups::Backups(fs::path folder, std::unique_ptr<platform::FileLock> lock)
    : m_folder(std::move(folder)), m_lock(std::move(lock)) {}

std::unique_ptr<Backups> Backups::for_new_run() {
  BackupStore config = current_store();
  if (config.folder.empty())
    return nullptr;
  if (!platform::create_directories(config.folder))
    return nullptr;
  fs::path folder = config.folder / platform::path_from_utf8(new_uuid_v4());
  auto lock = claim(folder);
  if (!lock)
    return nullptr;
  std::unique_ptr<Backups> run(new Backups(std::move(folder), std::move(lock)));
  register_run(*run, 0);
  return run;
}

std::unique_ptr<Backups> Backups::adopt(const fs::path& folder) {
  auto lock = claim(folder);
  if (!lock)
    return nullptr;
  std::unique_ptr<Backups> run(new Backups(folder, std::move(lock)));
  // What a run cut short kept counts as copies: whether each is a link is
  // not known any more.
  register_run(*run, bytes_in(folder));
  return run;
}

Backups::~Backups() {
  unregister_run(*this);
  if (m_let_go)
    return;
  remove_folder(m_folder);
  m_lock.reset();
  (void)platform::remove_file(lock_path(m_folder));
}

fs::path Backups::let_go(std::unique_ptr<Backups> run) {
  fs::path folder = run->m_folder;
  run->m_let_go = true;
  run.reset();
  return folder;
}

fs::path Backups::path_for(std::size_t index) const {
  return m_folder / platform::path_from_utf8(std::to_string(index));
}

std::string Backups::keep(const fs::path& file, std::size_t index) {
  BackupStore config = current_store();
  fs::path backup = path_for(index);
  auto failed = [&](std::string_view why) {
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     fmt::format("无法备份 {}: {}", platform::path_to_utf8(file), why));
    return std::string();
  };
  if (auto made = make_folder(); !made)
    return failed(made.error().display());
  bool linked = config.links && platform::create_hard_link(file, backup).has_value();
  if (!linked) {
    auto stat = platform::stat_following_links(file);
    if (!stat)
      return failed(stat.error().display());
    if (!reserve_copy(*this, stat->size))
      return failed(fmt::format("备份已达 {} MiB 的上限", config.copy_cap >> 20));
    if (auto copied = copy_durably(file, backup); !copied) {
      release_copy(*this, stat->size);
      return failed(copied.error().display());
    }
  }
  // The backup's name reaches the disk before the file it keeps is replaced.
  if (auto synced = platform::sync_folder(m_folder); !synced)
    return failed(synced.error().display());
  return platform::path_to_utf8(backup);
}

platform::IoResult<void> Backups::make_folder() {
  std::lock_guard lock(m_made_mutex);
  if (m_made)
    return {};
  if (auto made = platform::create_directories(m_folder); !made)
    return made;
  // The run's folder is durable in the store before anything is kept in it.
  if (auto synced = platform::sync_folder(m_folder.parent_path()); !synced)
    return synced;
  m_made = true;
  return {};
}

void Backups::discard(std::size_t index) {
  // A copy dropped here still counts against the cap until the run's
  // backups go: rare (a write failed), and it errs on the side of room.
  (void)platform::remove_file(path_for(index));
}

void prune_backups(const std::function<bool(const fs::path&)>& wanted) {
  fs::path folder = current_store().folder;
  if (folder.empty())
    return;
  auto entries = platform::list_folder(folder, platform::Links::Keep);
  if (!entries)
    return;
  for (const platform::FolderEntry& e : *entries) {
    if (e.name.ends_with(kLockSuffix))
      continue;
    // A claim this process or another still holds keeps the folder; one
    // taken here is let go at once, removing the folder with it.
    if (auto lock = claim(e.path)) {
      if (wanted && wanted(e.path))
        continue;
      remove_folder(e.path);
      lock.reset();
      (void)platform::remove_file(lock_path(e.path));
    }
  }
  // Lock files of runs that never kept anything.
  for (const platform::FolderEntry& e : *entries) {
    if (!e.name.ends_with(kLockSuffix))
      continue;
    fs::path run =
        folder / platform::path_from_utf8(e.name.substr(0, e.name.size() - kLockSuffix.size()));
    if (platform::entry_exists(run))
      continue;
    if (auto lock = claim(run)) {
      lock.reset();
      (void)platform::remove_file(e.path);
    }
  }
}

}  // namespace parvex_lib::undo
