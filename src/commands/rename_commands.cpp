// Bodies of the rename commands.

#include "commands/detail.hpp"
#include "rules/rules.hpp"

namespace parvex_lib::commands::detail {

// The chain's regular expressions are compiled here, once for the whole batch.
Reply preview_rename(Context&, std::vector<FileRef> files, rules::RuleChain chain) {
  const rules::CompiledChain compiled(std::move(chain));
  return rules::rename_preview_json(rules::build_rename_preview(files, compiled));
}

Reply execute_rename(Context& ctx, std::vector<FileRef> files, rules::RuleChain chain) {
  const rules::CompiledChain compiled(std::move(chain));
  auto moves = rules::execute_rename(files, compiled, ctx.state.undo);
  if (!moves)
    return failure(moves.error());
  json::Writer w;
  rules::write_moves(w, *moves);
  return w.take();
}

}  // namespace parvex_lib::commands::detail
