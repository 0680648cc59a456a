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

}  // namespace parvex_lib::commands::detail
