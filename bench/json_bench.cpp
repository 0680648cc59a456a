// How fast a large request crosses the JSON layer: parsing a file list of
// 100,000 references (as a rename preview receives it) and writing it back.

#include <benchmark/benchmark.h>

#include <string>

#include "json/json.hpp"

namespace json = parvex_lib::json;

namespace {

std::string file_list_request(int count) {
  std::string text = R"({"files":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0)
      text += ',';
    std::string name = "IMG_" + std::to_string(100000 + i) + ".jpg";
    text +=
        R"([")" + std::string("/home/user/Pictures/holiday/") + name + R"(",")" + name + R"("])";
  }
  text += R"(],"rules":[{"type":"replace","find":"IMG","replace":"photo"}]})";
  return text;
}

void BM_ParseFileList(benchmark::State& state) {
  const std::string text = file_list_request(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFileList)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WriteFileList(benchmark::State& state) {
  const auto doc = json::parse(file_list_request(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::string out = json::to_compact(*doc);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteFileList)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
