// Bodies of the image commands.

#include "commands/detail.hpp"

namespace parvex_lib::commands::detail {
namespace {

// A chain whose entries are not decoded yet.
json::Result<json::Value> decode_chain(const json::Value& v) {
  if (!v.is_array())
    return std::unexpected(json::invalid_type(v, "a sequence"));
  return v;
}

Reply paths_and_ops(Args& args) {
  TRY_ARG(args.get("files", decode_path_list));
  TRY_ARG(args.get("ops", decode_chain));
  return not_implemented(args.command());
}

}  // namespace

Reply preview_image_ops(Args& args, Context&) {
  return paths_and_ops(args);
}

Reply execute_image_ops(Args& args, Context&) {
  return paths_and_ops(args);
}

}  // namespace parvex_lib::commands::detail
