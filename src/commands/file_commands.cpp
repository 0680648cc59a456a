// Bodies of the file-operation commands.

#include "commands/detail.hpp"
#include "fileops/fileops.hpp"

namespace parvex_lib::commands::detail {

// The undo state goes into the run along with a callback that sends "file-progress" events. An
// error for the run as a whole becomes the reply's error text, and no result array is written.
Reply execute_file_ops(Context& ctx, std::vector<FileRef> files, std::vector<fileops::FileOp> ops) {
  auto results =
      fileops::execute_file_ops(files, ops, ctx.state.undo, progress_events(ctx, "file-progress"));
  if (!results)
    return failure(results.error());
  json::Writer w;
  w.begin_array();
  for (const fileops::FileOpResult& r : *results)
    fileops::write_file_op_result(w, r);
  w.end_array();
  return w.take();
}

// Takes neither the undo state nor a progress callback, so a preview sends no "file-progress"
// events from here.
Reply preview_file_ops(Context&, std::vector<FileRef> files, std::vector<fileops::FileOp> ops) {
  auto previews = fileops::preview_file_ops(files, ops);
  if (!previews)
    return failure(previews.error());
  json::Writer w;
  w.begin_array();
  for (const fileops::FileOpPreview& p : *previews)
    fileops::write_file_op_preview(w, p);
  w.end_array();
  return w.take();
}

}  // namespace parvex_lib::commands::detail
