/*
 * Turns JSON arguments into paths and file references, and turns string lists and progress steps
 * back into JSON. The list decoders pass an element reader to json::decode_array, while
 * progress_events builds the callback that a long run calls and that forwards each step to the
 * context's event sink.
 */
#include "commands/detail.hpp"

namespace parvex_lib::commands {

json::Result<std::vector<std::string>> decode_path_list(const json::Value& v) {
  return json::decode_array<std::string>(v, json::decode_string);
}

namespace detail {

json::Result<FileRef> decode_file_ref(const json::Value& v) {
  if (!v.is_array())
    return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
  const json::Array& items = v.as_array();
  // Too few elements is tested before items[0] and items[1] are read, too many only after both
  // have decoded. So ["a"] reports length 1, while ["a", 5, "c"] reports the number and not the
  // length.
  if (items.size() < 2)
    return std::unexpected(
        json::Error{fmt::format("invalid length {}, expected a tuple of size 2", items.size()),
                    json::error_offset(v)});
  std::string path = TRY(json::decode_string(items[0]));
  std::string name = TRY(json::decode_string(items[1]));
  if (items.size() > 2)
    return std::unexpected(json::Error{
        fmt::format("invalid length {}, expected fewer elements in array", items.size()),
        json::error_offset(v)});
  return FileRef{std::move(path), std::move(name)};
}

json::Result<std::vector<FileRef>> decode_file_refs(const json::Value& v) {
  return json::decode_array<FileRef>(v, decode_file_ref);
}

std::string string_list_json(const std::vector<std::string>& items) {
  json::Writer w;
  w.begin_array();
  for (const std::string& s : items)
    w.string(s);
  w.end_array();
  return w.take();
}

std::function<void(std::size_t, std::size_t, const std::string&)> progress_events(
    Context& ctx, std::string_view event) {
  // Without a sink the result is an empty std::function, which throws if called, so the receiver
  // must test it first.
  if (!ctx.events)
    return {};
  // The name is copied because a string_view may not outlive this call. The context is held by
  // reference and must outlive the callback.
  return [&ctx, name = std::string(event)](std::size_t done, std::size_t total,
                                           const std::string& path) {
    json::Object payload;
    payload.push_back({"done", json::Value(std::uint64_t{done})});
    payload.push_back({"path", json::Value(path)});
    payload.push_back({"total", json::Value(std::uint64_t{total})});
    ctx.events(name, json::Value(std::move(payload)));
  };
}

}  // namespace detail
}  // namespace parvex_lib::commands
