// A watcher's thread: announce, gather settled files, apply the recipe.

#include "watchers/worker.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "diagnostics/diagnostics.hpp"

namespace parvex_lib::watchers {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "parvex_lib::watchers";

// Whether `path` is a regular file now, following links. An entry that has
// gone again, or a folder, is neither announced nor handled.
bool is_regular_file_now(const fs::path& path) {
  return platform::entry_kind(path, platform::Links::Follow) == platform::EntryKind::File;
}

// Every file failed with `error`, left where it was.
std::vector<apply::FileOutcome> all_failed(std::span<const std::string> files,
                                           const std::string& error) {
  std::vector<apply::FileOutcome> outcomes;
  for (const std::string& path : files)
    outcomes.push_back({path, path, std::nullopt, std::nullopt, {}, error});
  return outcomes;
}

}  // namespace

ChangeReader::ChangeReader(platform::FolderWatch& watch) : m_watch(watch) {
  try {
    m_thread = std::thread([this] { read(); });
  } catch (const std::system_error&) {
    die("unable to start a folder watcher thread");
  }
}

ChangeReader::~ChangeReader() {
  m_watch.cancel();
  m_thread.join();
}

void ChangeReader::read() {
  while (auto changes = m_watch.wait_for_changes(std::nullopt)) {
    if (changes->empty())
      continue;
    std::lock_guard lock(m_mutex);
    m_read.push_back(std::move(*changes));
    m_arrived.notify_one();
  }
  std::lock_guard lock(m_mutex);
  m_ended = true;
  m_arrived.notify_one();
}

std::optional<std::vector<platform::FolderChanges>> ChangeReader::wait(
    std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(m_mutex);
  auto has_news = [&] { return m_ended || !m_read.empty(); };
  if (timeout)
    m_arrived.wait_for(lock, *timeout, has_news);
  else
    m_arrived.wait(lock, has_news);
  // Once the watch is cancelled, what was read and not taken is dropped,
  // as the watch itself drops what it has not read.
  if (m_ended)
    return std::nullopt;
  return std::exchange(m_read, {});
}

void Worker::run(platform::FolderWatch& folder_watch) {
  ChangeReader reader(folder_watch);
  while (auto read = reader.wait(m_batcher.time_left(Clock::now()))) {
    for (const platform::FolderChanges& changes : *read)
      take(changes);
    if (m_batcher.ready(Clock::now()))
      handle(m_batcher.take());
  }
}

void Worker::take(const platform::FolderChanges& changes) {
  if (changes.overflowed)
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     "watcher " + m_record.id + " missed changes in " + m_record.directory +
                         ": the system's queue of folder changes overflowed; the folder was "
                         "listed again, and the files found there that were not seen are "
                         "handled now");
  announce(changes.added);
  gather(changes.settled);
}

void Worker::announce(std::span<const fs::path> added) {
  const auto now = Clock::now();
  for (const fs::path& path : added) {
    // A listing after lost changes finds the outputs of runs made
    // meanwhile; they are not new.
    if (m_applying && m_own_outputs.is_own(platform::path_to_utf8(path), now))
      continue;
    if (is_regular_file_now(path))
      m_needs.events(kFileCreatedEvent,
                     file_created_payload(m_record, platform::path_to_utf8(path)));
  }
}

void Worker::gather(std::span<const fs::path> settled) {
  if (!m_applying)
    return;
  const auto now = Clock::now();
  for (const fs::path& path : settled) {
    std::string text = platform::path_to_utf8(path);
    if (m_own_outputs.is_own(text, now) || !is_regular_file_now(path))
      continue;
    m_batcher.add(std::move(text), now);
  }
}

void Worker::handle(std::vector<std::string> files) {
  if (files.empty() || !m_applying)
    return;
  std::optional<recipes::Recipe> recipe =
      recipes::find_recipe(m_needs.recipes, m_record.recipe_name);
  if (!recipe) {
    // The recipe was deleted: the watcher goes on announcing only.
    m_applying = false;
    diagnostics::log(diagnostics::Level::Warn, kTarget,
                     "watcher " + m_record.id + " stops applying: recipe " + m_record.recipe_name +
                         " no longer exists");
    return;
  }
  // The recipe is read at each batch, so that a change to it takes effect.
  std::vector<apply::FileOutcome> outcomes;
  if (auto plan = apply::plan_of(*recipe)) {
    apply::Batch batch =
        apply::apply_plan(*plan, files, m_needs.undo, m_numbered, {},
                          undo::Source{undo::SourceKind::Watcher, m_record.directory});
    m_own_outputs.remember(batch.written, Clock::now());
    outcomes = std::move(batch.files);
  } else {
    outcomes = all_failed(files, plan.error().display());
  }
  // Counted before the events go out, so that whoever hears of a file
  // finds it in the record.
  count(outcomes);
  report(outcomes);
}

void Worker::report(std::span<const apply::FileOutcome> outcomes) {
  for (const apply::FileOutcome& file : outcomes)
    m_needs.events(kFileProcessedEvent, file_processed_payload(m_record, file));
}

void Worker::count(std::span<const apply::FileOutcome> outcomes) {
  const std::string now = utc_timestamp();
  auto locked = m_state.lock();
  auto& list = locked->watchers;
  auto found =
      std::ranges::find_if(list, [&](const Watcher& w) { return w.record.id == m_record.id; });
  if (found == list.end())
    return;  // being stopped
  WatcherRecord& record = found->record;
  record.handled += outcomes.size();
  for (const apply::FileOutcome& file : outcomes) {
    record.recent.push_front({file.path, file.final_path, file.error, now});
    if (record.recent.size() > kRecentFiles)
      record.recent.pop_back();
  }
}

}  // namespace parvex_lib::watchers
