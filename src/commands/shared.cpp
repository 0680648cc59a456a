#include "commands/detail.hpp"

namespace parvex_lib::commands::detail {

json::Result<std::vector<std::string>> decode_path_list(const json::Value& v) {
  return json::decode_array<std::string>(v, json::decode_string);
}

json::Result<std::pair<std::string, std::string>> decode_file_ref(const json::Value& v) {
  if (!v.is_array())
    return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
  const json::Array& items = v.as_array();
  if (items.size() < 2)
    return std::unexpected(
        json::Error{fmt::format("invalid length {}, expected a tuple of size 2", items.size()),
                    json::error_offset(v)});
  auto path = json::decode_string(items[0]);
  if (!path)
    return std::unexpected(path.error());
  auto name = json::decode_string(items[1]);
  if (!name)
    return std::unexpected(name.error());
  if (items.size() > 2)
    return std::unexpected(json::Error{
        fmt::format("invalid length {}, expected fewer elements in array", items.size()),
        json::error_offset(v)});
  return std::pair{std::move(*path), std::move(*name)};
}

json::Result<std::vector<std::pair<std::string, std::string>>> decode_file_refs(
    const json::Value& v) {
  return json::decode_array<std::pair<std::string, std::string>>(v, decode_file_ref);
}

Reply not_implemented(std::string_view command) {
  return failure(AppError::message(fmt::format("未实现: {}", command)));
}

std::string string_list_json(const std::vector<std::string>& items) {
  json::Writer w;
  w.begin_array();
  for (const std::string& s : items)
    w.string(s);
  w.end_array();
  return w.take();
}

}  // namespace parvex_lib::commands::detail
