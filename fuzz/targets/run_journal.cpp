// A run journal left by a crash, as start finds it
// (undo::recover_unfinished_runs, which reads every journal in the journal
// folder and puts right what its run left).
//
// Recovery acts on the paths a journal names: it moves files back, removes
// a run's temporary files, restores backups and attributes and removes the
// folders an undo made. So that no input can reach a file outside this
// process's private folder, every string of the journal that parses is
// made a path inside <private>/world before the journal is written: its
// characters other than letters, digits, '.', '_' and '-' become '_', ".."
// becomes "_..", and the result is one name under world/ (an empty string
// stays empty, which names nothing). Only the "operation" members of the
// journal and of its plan keep their text, as they are names of kinds and
// never paths. A journal or a notes line that does not parse is written as
// it is: recovery parses it with the same reader and then does nothing with
// it but remove the journal's own files, whose names come from the journal
// folder, not from the journal.
//
// The input: one byte whose bits 0-5 say which of the files world/0 to
// world/5 exist and bit 6 whether the run had reached its "final" mark;
// then the journal's text; then, after a NUL byte, its notes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "json/json.hpp"
#include "targets/private_folder.hpp"
#include "undo/journal.hpp"

namespace fs = std::filesystem;
namespace json = parvex_lib::json;
namespace undo = parvex_lib::undo;

// A journal of a run over 100,000 files is megabytes, but each entry is
// read the same way: 64 KiB reaches every reader and keeps runs fast.
constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::string_view kJournalId = "00000000000000000001-000000";

namespace {

struct Folders {
  fs::path journal;
  fs::path world;
};

const Folders& folders() {
  static const Folders value = [] {
    const fs::path& root = parvex_fuzz::private_folder("run_journal");
    return Folders{root / "journal", root / "world"};
  }();
  return value;
}

// `text` as one name under world/.
std::string confined(const std::string& text) {
  if (text.empty())
    return text;
  std::string name;
  for (char c : text.substr(0, 32)) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    name += plain ? c : '_';
  }
  if (name == "." || name == "..")
    name.insert(0, "_");
  return (folders().world / name).string();
}

void confine_all(json::Value& value) {
  if (value.is_string()) {
    value = json::Value(confined(value.as_string()));
  } else if (value.is_array()) {
    for (json::Value& element : value.as_array())
      confine_all(element);
  } else if (value.is_object()) {
    for (json::Member& member : value.as_object())
      confine_all(member.value);
  }
}

// Every string of an object but its "operation" members; `plan` members go
// through the same when `depth` allows.
void confine_members(json::Value& object, int depth) {
  for (json::Member& member : object.as_object()) {
    if (member.key == "operation")
      continue;
    if (member.key == "plan" && depth > 0 && member.value.is_object())
      confine_members(member.value, depth - 1);
    else
      confine_all(member.value);
  }
}

std::string confined_journal(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed)
    return std::string(text);
  if (parsed->is_object())
    confine_members(*parsed, 1);
  else
    confine_all(*parsed);
  return json::to_compact(*parsed);
}

// The notes with each complete line that parses confined; the rest as it is.
std::string confined_notes(std::string_view notes) {
  std::string out;
  while (!notes.empty()) {
    const std::size_t end = notes.find('\n');
    if (end == std::string_view::npos) {
      out += notes;
      break;
    }
    auto line = json::parse(notes.substr(0, end));
    if (line) {
      confine_all(*line);
      out += json::to_compact(*line);
    } else {
      out += notes.substr(0, end);
    }
    out += '\n';
    notes.remove_prefix(end + 1);
  }
  return out;
}

void lay_out(std::uint8_t flags, std::string_view journal, std::string_view notes) {
  const Folders& f = folders();
  std::error_code ignored;
  fs::remove_all(f.journal, ignored);
  fs::remove_all(f.world, ignored);
  fs::create_directories(f.journal);
  fs::create_directories(f.world);
  for (int i = 0; i < 6; ++i)
    if (flags & (1u << i))
      parvex_fuzz::write_bytes(f.world / std::to_string(i), "file " + std::to_string(i));
  const fs::path base = f.journal / kJournalId;
  parvex_fuzz::write_bytes(fs::path(base.string() + ".lock"), "");
  parvex_fuzz::write_bytes(fs::path(base.string() + ".json"), confined_journal(journal));
  parvex_fuzz::write_bytes(fs::path(base.string() + ".notes"), confined_notes(notes));
  if (flags & (1u << 6))
    parvex_fuzz::write_bytes(fs::path(base.string() + ".final"), "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kMaxInput)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = input.find('\0');
  lay_out(data[0], input.substr(0, nul),
          nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
  undo::set_journal_folder(folders().journal);
  undo::UndoState history;
  (void)undo::recover_unfinished_runs(history);
  (void)undo::take_recovery_notices();
  return 0;
}
