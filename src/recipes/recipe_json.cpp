// A recipe and its JSON: decoding, writing, the export text and its import.

#include <algorithm>
#include <array>

#include "recipes/recipes.hpp"

namespace parvex_lib::recipes {
namespace {

// `v` with every object, at any depth, holding its members sorted by key;
// of members that share a key only the last is kept, as a map would.
json::Value with_sorted_keys(const json::Value& v) {
  if (v.is_array()) {
    json::Array items;
    items.reserve(v.as_array().size());
    for (const json::Value& item : v.as_array())
      items.push_back(with_sorted_keys(item));
    return json::Value(std::move(items));
  }
  if (!v.is_object())
    return v;
  json::Object members;
  members.reserve(v.as_object().size());
  for (const json::Member& m : v.as_object())
    members.push_back(json::Member{m.key, with_sorted_keys(m.value), m.key_end});
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  // Of each run of equal keys the last one, which arrived last, stays.
  json::Object unique;
  unique.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key)
      continue;
    unique.push_back(std::move(members[i]));
  }
  return json::Value(std::move(unique));
}

// A chain: an array of any JSON values, taken as they are.
json::Result<std::vector<json::Value>> decode_chain(const json::Value& v) {
  return json::decode_array<json::Value>(
      v,
      [](const json::Value& item) -> json::Result<json::Value> { return with_sorted_keys(item); });
}

const std::array<json::Field<Recipe>, 7>& recipe_fields() {
  static const std::array<json::Field<Recipe>, 7> fields = {
      json::field("id", &Recipe::id, json::decode_string),
      json::field("name", &Recipe::name, json::decode_string),
      json::field("rules", &Recipe::rules, decode_chain),
      json::field("image_ops", &Recipe::image_ops, decode_chain),
      json::field("file_ops", &Recipe::file_ops, decode_chain),
      json::field("created_at", &Recipe::created_at, json::decode_string),
      json::field("updated_at", &Recipe::updated_at, json::decode_string),
  };
  return fields;
}

void write_chain(json::Writer& w, const std::vector<json::Value>& chain) {
  w.begin_array();
  for (const json::Value& item : chain)
    w.value_sorted(item);
  w.end_array();
}

}  // namespace

json::Result<Recipe> decode_recipe(const json::Value& v) {
  return json::decode_record<Recipe>(v, "struct Recipe", recipe_fields());
}

void write_recipe(json::Writer& w, const Recipe& recipe) {
  w.begin_object();
  w.member("id", recipe.id);
  w.member("name", recipe.name);
  w.key("rules");
  write_chain(w, recipe.rules);
  w.key("image_ops");
  write_chain(w, recipe.image_ops);
  w.key("file_ops");
  write_chain(w, recipe.file_ops);
  w.member("created_at", recipe.created_at);
  w.member("updated_at", recipe.updated_at);
  w.end_object();
}

std::string recipe_file_text(const std::vector<Recipe>& recipes) {
  json::Writer w(json::Layout::Indented);
  w.begin_array();
  for (const Recipe& recipe : recipes)
    write_recipe(w, recipe);
  w.end_array();
  return w.take();
}

std::string export_recipe(const Recipe& recipe) {
  json::Writer w(json::Layout::Indented);
  write_recipe(w, recipe);
  return w.take();
}

AppResult<Recipe> import_recipe(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc)
    return std::unexpected(AppError::database(doc.error().display(text)));
  auto recipe = decode_recipe(*doc);
  if (!recipe)
    return std::unexpected(AppError::database(recipe.error().display(text)));
  return std::move(*recipe);
}

}  // namespace parvex_lib::recipes
