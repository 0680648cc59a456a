// Bodies of the recipe commands.

#include "commands/detail.hpp"

namespace parvex_lib::commands::detail {
namespace {

json::Result<json::Value> decode_recipe_object(const json::Value& v) {
  if (!v.is_object())
    return std::unexpected(json::invalid_type(v, "struct Recipe"));
  return v;
}

Reply with_recipe(Args& args) {
  TRY_ARG(args.get("recipe", decode_recipe_object));
  return not_implemented(args.command());
}

}  // namespace

Reply save_recipe(Args& args, Context&) {
  return with_recipe(args);
}

Reply delete_recipe(Args& args, Context&) {
  TRY_ARG(args.get("id", json::decode_string));
  return not_implemented(args.command());
}

Reply list_recipes(Args& args, Context&) {
  return not_implemented(args.command());
}

Reply export_recipe(Args& args, Context&) {
  return with_recipe(args);
}

Reply import_recipe(Args& args, Context&) {
  TRY_ARG(args.get("json", json::decode_string));
  return not_implemented(args.command());
}

}  // namespace parvex_lib::commands::detail
