// What the watchers write: records for list_watchers and event payloads.

#include "fileops/fileops.hpp"
#include "image/image.hpp"
#include "watchers/watchers.hpp"

namespace parvex_lib::watchers {

namespace {

// Called from write_record for the entries of "recent". `path` is the name as announced and
// `final_path` where the recipe left the file, so the two are equal for a file that was not moved.
void write_recent(json::Writer& w, const RecentFile& file) {
  w.begin_object();
  w.member("path", file.path);
  w.member("final_path", file.final_path);
  w.member("error", file.error);
  w.member("time", file.time);
  w.end_object();
}

// The keys go out in ascending order by hand, as in the object around this one: file_ops,
// final_path, image, renamed_to. A new key belongs at its sorted place.
void write_results(json::Writer& w, const apply::FileOutcome& file) {
  w.begin_object();
  w.key("file_ops");
  w.begin_array();
  for (const fileops::FileOpResult& result : file.file_ops)
    fileops::write_file_op_result(w, result);
  w.end_array();
  w.member("final_path", file.final_path);
  w.key("image");
  // A file without an image result still gets the "image" key, with null, so that a listener finds
  // the same four keys in each payload.
  if (file.image)
    image::write_image_result(w, *file.image);
  else
    w.null();
  w.member("renamed_to", file.renamed_to);
  w.end_object();
}

}  // namespace

// "recent" is written in the order of the deque, which Worker::count fills from the front, hence
// newest first.
void write_record(json::Writer& w, const WatcherRecord& record) {
  w.begin_object();
  w.member("id", record.id);
  w.member("directory", record.directory);
  w.member("recipe_name", record.recipe_name);
  w.member("active", record.active);
  w.member("keep", record.keep);
  w.member("handled", record.handled);
  w.key("recent");
  w.begin_array();
  for (const RecentFile& file : record.recent)
    write_recent(w, file);
  w.end_array();
  w.end_object();
}

// Members keep the order in which they are pushed. A watcher that only announces has an empty
// recipe name and sends it as an empty string.
json::Value file_created_payload(const WatcherRecord& record, const std::string& path) {
  json::Object members;
  members.push_back({"directory", json::Value(record.directory)});
  members.push_back({"path", json::Value(path)});
  members.push_back({"recipe", json::Value(record.recipe_name)});
  return json::Value(std::move(members));
}

json::Value file_processed_payload(const WatcherRecord& record, const apply::FileOutcome& file) {
  json::Writer w;
  w.begin_object();
  w.member("directory", record.directory);
  w.member("error", file.error);
  w.member("path", file.path);
  w.member("recipe", record.recipe_name);
  w.key("results");
  write_results(w, file);
  w.end_object();
  // Read back into a value, as events carry one; the writer's text always
  // parses.
  auto payload = json::parse(w.text());
  // The dereference below needs a value, so a failed parse ends the process here.
  if (!payload)
    die("a processed event's payload does not read back");
  return std::move(*payload);
}

}  // namespace parvex_lib::watchers
