// Bodies of the image commands.

#include "commands/detail.hpp"
#include "image/image.hpp"

namespace parvex_lib::commands::detail {
namespace {

// Shared by preview and execution, so both replies have the same shape and one reader on the page
// can serve both.
std::string results_json(const std::vector<image::ImageResult>& results) {
  json::Writer w;
  image::write_image_results(w, results);
  return w.take();
}

}  // namespace

// Sends the same "image-progress" event as execute_image_ops, so a listener cannot tell the two
// runs apart by event name. Unlike execution, it is not given the undo state.
Reply preview_image_ops(Context& ctx, std::vector<std::string> files,
                        std::vector<image::ImageOp> chain) {
  return results_json(
      image::preview_image_ops(files, chain, progress_events(ctx, "image-progress")));
}

Reply execute_image_ops(Context& ctx, std::vector<std::string> files,
                        std::vector<image::ImageOp> chain) {
  return results_json(image::execute_image_ops(files, chain, ctx.state.undo,
                                               progress_events(ctx, "image-progress")));
}

// TRY leaves with the error when no thumbnail could be made, so the object below is written only
// for a finished one.
Reply get_thumbnail(Context&, std::string path, std::uint32_t max_side) {
  image::Thumbnail thumbnail = TRY(image::make_thumbnail(path, max_side));
  json::Writer w;
  w.begin_object();
  w.member("width", std::uint64_t{thumbnail.width});
  w.member("height", std::uint64_t{thumbnail.height});
  w.key("data_url");
  // Base64 carries the JPEG bytes inside the JSON text, at four characters for every three bytes:
  // 30000 bytes become 40000 characters.
  w.string("data:image/jpeg;base64," + base64_encode(thumbnail.jpeg));
  w.end_object();
  return w.take();
}

}  // namespace parvex_lib::commands::detail
