// Bodies of the file-operation command.

#include "commands/detail.hpp"

namespace parvex_lib::commands::detail {
namespace {

// A chain whose entries are not decoded yet.
json::Result<json::Value> decode_chain(const json::Value& v) {
  if (!v.is_array())
    return std::unexpected(json::invalid_type(v, "a sequence"));
  return v;
}

}  // namespace

Reply execute_file_ops(Args& args, Context&) {
  TRY_ARG(args.get("files", decode_file_refs));
  TRY_ARG(args.get("ops", decode_chain));
  return not_implemented(args.command());
}

}  // namespace parvex_lib::commands::detail
