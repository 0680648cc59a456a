// Bodies of the rename commands.

#include "commands/detail.hpp"
#include "rules/rules.hpp"

namespace parvex_lib::commands::detail {
namespace {

struct RenameArgs {
  std::vector<rules::FileRef> files;
  rules::CompiledChain chain;
};

// Both arguments, decoded before any file is looked at; the chain's
// regular expressions are compiled here, once for the whole batch.
std::expected<RenameArgs, std::string> rename_args(Args& args) {
  auto refs = TRY_ARG(args.get("files", decode_file_refs));
  auto chain = TRY_ARG(args.get("rules", rules::decode_rule_chain));
  std::vector<rules::FileRef> files;
  files.reserve(refs.size());
  for (auto& [path, name] : refs)
    files.push_back({std::move(path), std::move(name)});
  return RenameArgs{std::move(files), rules::CompiledChain(std::move(chain))};
}

}  // namespace

Reply preview_rename(Args& args, Context&) {
  auto decoded = TRY_ARG(rename_args(args));
  return rules::rename_preview_json(rules::build_rename_preview(decoded.files, decoded.chain));
}

Reply execute_rename(Args& args, Context& ctx) {
  auto decoded = TRY_ARG(rename_args(args));
  auto moves = rules::execute_rename(decoded.files, decoded.chain, ctx.state.undo);
  if (!moves)
    return failure(moves.error());
  json::Writer w;
  rules::write_moves(w, *moves);
  return w.take();
}

}  // namespace parvex_lib::commands::detail
