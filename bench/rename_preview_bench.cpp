// How fast a rename preview of 100,000 file references is answered, with
// the chain [Replace (regex), Number, ExtCase "upper"]:
//   BM_PreviewIpcRequest  the whole request as `parvex ipc` answers it: parse
//                         the line, decode, compute, write the reply line
//   BM_BuildPreview       the computation alone (chains, checks, tally)
//   BM_ApplyChain         one name through the chain
// The files lie in a real folder that does not hold them, so every target
// costs the one metadata query a real preview makes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "commands/commands.hpp"
#include "json/json.hpp"
#include "rules/rules.hpp"
#include "shell/ipc/ipc.hpp"

namespace rules = parvex_lib::rules;
namespace json = parvex_lib::json;

namespace {

const char* const kChain =
    R"j([{"type":"replace","find":"^IMG_(\\d)","replace":"photo-","use_regex":true,"ignore_case":true},)j"
    R"({"type":"number","start":1,"step":1,"digits":6,"prefix":"_","suffix":""},)"
    R"({"type":"ext_case","mode":"upper"}])";

std::string folder() {
  return (std::filesystem::temp_directory_path() / "parvex-bench-holiday-pictures").string();
}

std::string name_at(int i) {
  return "IMG_" + std::to_string(100000 + i) + ".jpg";
}

std::string preview_request(int count) {
  std::string line = R"({"id":1,"cmd":"preview_rename","args":{"files":[)";
  const std::string dir = folder() + "/";
  for (int i = 0; i < count; ++i) {
    if (i > 0)
      line += ',';
    std::string name = name_at(i);
    line += "[\"" + dir + name + "\",\"" + name + "\"]";
  }
  line += std::string(R"(],"rules":)") + kChain + "}}";
  return line;
}

rules::CompiledChain compiled_chain() {
  return rules::CompiledChain(*rules::decode_rule_chain(*json::parse(kChain)));
}

void BM_PreviewIpcRequest(benchmark::State& state) {
  std::filesystem::create_directories(folder());
  const std::string line = preview_request(static_cast<int>(state.range(0)));
  parvex_lib::app::SharedState shared;
  parvex_lib::commands::Context ctx{shared, nullptr};
  std::size_t reply_size = 0;
  for (auto _ : state) {
    std::string reply = parvex_lib::shell::answer_ipc_line(line, ctx);
    reply_size = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["request_MB"] = static_cast<double>(line.size()) / 1e6;
  state.counters["reply_MB"] = static_cast<double>(reply_size) / 1e6;
}
BENCHMARK(BM_PreviewIpcRequest)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildPreview(benchmark::State& state) {
  std::filesystem::create_directories(folder());
  std::vector<FileRef> files;
  for (int i = 0; i < state.range(0); ++i)
    files.push_back({folder() + "/" + name_at(i), name_at(i)});
  const rules::CompiledChain chain = compiled_chain();
  for (auto _ : state) {
    rules::RenamePreview preview = rules::build_rename_preview(files, chain);
    benchmark::DoNotOptimize(preview);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildPreview)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyChain(benchmark::State& state) {
  const rules::CompiledChain chain = compiled_chain();
  std::uint32_t position = 0;
  for (auto _ : state) {
    auto name = rules::apply_rule_chain("IMG_123456.jpg", chain, position++);
    benchmark::DoNotOptimize(name);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyChain);

}  // namespace
