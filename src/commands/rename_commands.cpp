// Bodies of the rename commands.

#include "commands/detail.hpp"

namespace parvex_lib::commands::detail {
namespace {

// A chain whose entries are not decoded yet.
json::Result<json::Value> decode_chain(const json::Value& v) {
  if (!v.is_array())
    return std::unexpected(json::invalid_type(v, "a sequence"));
  return v;
}

Reply files_and_rules(Args& args) {
  TRY_ARG(args.get("files", decode_file_refs));
  TRY_ARG(args.get("rules", decode_chain));
  return not_implemented(args.command());
}

}  // namespace

Reply preview_rename(Args& args, Context&) {
  return files_and_rules(args);
}

Reply execute_rename(Args& args, Context&) {
  return files_and_rules(args);
}

}  // namespace parvex_lib::commands::detail
