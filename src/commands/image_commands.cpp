// Bodies of the image commands.

#include "commands/detail.hpp"
#include "image/image.hpp"

namespace parvex_lib::commands::detail {
namespace {

std::string results_json(const std::vector<image::ImageResult>& results) {
  json::Writer w;
  image::write_image_results(w, results);
  return w.take();
}

}  // namespace

Reply preview_image_ops(Args& args, Context&) {
  auto files = TRY_ARG(args.get("files", decode_path_list));
  // The chain is read so that a malformed op fails the preview as it would
  // fail the run; it is not applied.
  TRY_ARG(args.get("ops", image::decode_image_chain));
  return results_json(image::preview_image_ops(files));
}

Reply execute_image_ops(Args& args, Context& ctx) {
  auto files = TRY_ARG(args.get("files", decode_path_list));
  auto chain = TRY_ARG(args.get("ops", image::decode_image_chain));
  return results_json(
      image::execute_image_ops(files, chain, ctx.state.undo, progress_events(ctx, "image-progress")));
}

Reply get_thumbnail(Args& args, Context&) {
  auto path = TRY_ARG(args.get("path", json::decode_string));
  auto max_side = TRY_ARG(args.get("max_side", json::decode_u32));
  auto thumbnail = image::make_thumbnail(path, max_side);
  if (!thumbnail)
    return std::unexpected(std::move(thumbnail.error()));
  json::Writer w;
  w.begin_object();
  w.key("width");
  w.number(std::uint64_t{thumbnail->width});
  w.key("height");
  w.number(std::uint64_t{thumbnail->height});
  w.key("data_url");
  w.string("data:image/jpeg;base64," + base64_encode(thumbnail->jpeg));
  w.end_object();
  return w.take();
}

}  // namespace parvex_lib::commands::detail
