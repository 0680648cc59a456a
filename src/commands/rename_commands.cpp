// Bodies of the rename commands.

#include "commands/detail.hpp"
#include "rules/rules.hpp"

namespace parvex_lib::commands::detail {
namespace {

struct RenameArgs {
  std::vector<rules::FileRef> files;
  rules::CompiledChain chain;
};

// Both arguments, as the rules module takes them; the chain's regular
// expressions are compiled here, once for the whole batch.
RenameArgs rename_args(FileRefs refs, rules::RuleChain chain) {
  std::vector<rules::FileRef> files;
  files.reserve(refs.size());
  for (auto& [path, name] : refs)
    files.push_back({std::move(path), std::move(name)});
  return RenameArgs{std::move(files), rules::CompiledChain(std::move(chain))};
}

}  // namespace

Reply preview_rename(Context&, FileRefs files, rules::RuleChain chain) {
  auto decoded = rename_args(std::move(files), std::move(chain));
  return rules::rename_preview_json(rules::build_rename_preview(decoded.files, decoded.chain));
}

Reply execute_rename(Context& ctx, FileRefs files, rules::RuleChain chain) {
  auto decoded = rename_args(std::move(files), std::move(chain));
  auto moves = rules::execute_rename(decoded.files, decoded.chain, ctx.state.undo);
  if (!moves)
    return failure(moves.error());
  json::Writer w;
  rules::write_moves(w, *moves);
  return w.take();
}

}  // namespace parvex_lib::commands::detail
