// Gathering settled files into batches, and telling a watcher's own
// outputs from new files.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>

#include "watchers/watchers.hpp"

namespace parvex_lib::watchers {

namespace {

// Zero is what ready() takes as due, and a moment already past gives zero, not a negative wait.
// With 0.3 ms left the result is 1 ms, so no batch counts as ready early.
std::chrono::milliseconds until(Clock::time_point now, Clock::time_point then) {
  if (then <= now)
    return std::chrono::milliseconds(0);
  // Rounded up, so that a wait of this long finds the batch ready.
  return std::chrono::ceil<std::chrono::milliseconds>(then - now);
}

std::string_view file_name_of(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void Batcher::add(std::string path, Clock::time_point now) {
  // A path already held returns before m_last moves, so repeated reports of one file do not
  // prolong the quiet spell.
  if (std::ranges::find(m_paths, path) != m_paths.end())
    return;
  if (m_paths.empty())
    m_first = now;
  m_last = now;
  m_paths.push_back(std::move(path));
}

bool Batcher::ready(Clock::time_point now) const {
  // An empty batch gives nullopt, which never equals zero, so it is never ready.
  return time_left(now) == std::chrono::milliseconds(0);
}

std::optional<std::chrono::milliseconds> Batcher::time_left(Clock::time_point now) const {
  if (m_paths.empty())
    return std::nullopt;
  if (m_paths.size() >= kMostBatchFiles)
    return std::chrono::milliseconds(0);
  return std::min(until(now, m_last + m_quiet), until(now, m_first + m_longest));
}

std::vector<std::string> Batcher::take() {
  if (m_paths.size() <= kMostBatchFiles)
    return std::exchange(m_paths, {});
  // The first files make this batch; the rest are ready for the next.
  const auto end = m_paths.begin() + kMostBatchFiles;
  std::vector<std::string> batch(std::make_move_iterator(m_paths.begin()),
                                 std::make_move_iterator(end));
  m_paths.erase(m_paths.begin(), end);
  return batch;
}

bool is_run_temporary_name(std::string_view name) {
  return name.starts_with(".parvex-") || name.starts_with("__parvex_tmp_") ||
         name.starts_with("__parvex_undo_");
}

void OwnOutputs::remember(std::span<const std::string> written, Clock::time_point now) {
  for (const std::string& path : written) {
    const std::uint64_t digest = std::hash<std::string>{}(path);
    m_until[digest] = now + m_memory;
    m_order.emplace_back(now + m_memory, digest);
  }
}

bool OwnOutputs::is_own(const std::string& path, Clock::time_point now) {
  while (!m_order.empty() && m_order.front().first <= now) {
    auto found = m_until.find(m_order.front().second);
    // Remembered again since, it stays until its later time.
    if (found != m_until.end() && found->second <= now)
      m_until.erase(found);
    m_order.pop_front();
  }
  return is_run_temporary_name(file_name_of(path)) ||
         m_until.contains(std::hash<std::string>{}(path));
}

}  // namespace parvex_lib::watchers
