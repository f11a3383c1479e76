// Throughput of the streamed-chat reader: events per second parsed from a
// recorded reply, fed in 8 KiB reads as the network would hand them over.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "desktop/src/engine/stream.h"
#include "desktop/src/engine/sse.h"
#include "common/src/utf8.h"

namespace {

using tavorin_desktop::serve::ChatStreamReader;
using tavorin_desktop::serve::StreamEvent;

// A reply of `n` content chunks the way an OpenAI-style server writes them,
// mixing ASCII and Chinese tokens, with the timings chunk and [DONE] at the end.
std::string recorded_stream(size_t n) {
  std::string out;
  const char* tokens[] = {" the", " engine", "，", "模型", " streams", " 回答", " tokens", "。"};
  for (size_t i = 0; i < n; ++i) {
    nlohmann::json chunk = {
        {"id", "chatcmpl-1"},
        {"object", "chat.completion.chunk"},
        {"created", 1700000000},
        {"model", "qwen-chat-7b"},
        {"choices", nlohmann::json::array({{{"index", 0},
                                            {"delta", {{"content", tokens[i % 8]}}},
                                            {"finish_reason", nullptr}}})}};
    out += "data: " + chunk.dump() + "\n\n";
  }
  out += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"timings":{"tok_per_s":41.5,"decode_tok_per_s":44.0,"ttft_ms":180,"elapsed_ms":2400,"load_ms":0}})";
  out += "\n\ndata: [DONE]\n\n";
  return out;
}

void BM_ChatStreamReader(benchmark::State& state) {
  const std::string stream = recorded_stream(static_cast<size_t>(state.range(0)));
  size_t events = 0;
  for (auto _ : state) {
    ChatStreamReader reader([&](StreamEvent e) {
      ++events;
      benchmark::DoNotOptimize(e);
    });
    for (size_t at = 0; at < stream.size(); at += 8192)
      if (!reader.feed(std::string_view(stream).substr(at, 8192))) break;
    reader.end();
  }
  state.SetItemsProcessed(static_cast<int64_t>(events));
  state.SetBytesProcessed(static_cast<int64_t>(stream.size() * state.iterations()));
}
BENCHMARK(BM_ChatStreamReader)->Arg(1000)->Arg(20000);

void BM_LineSplitterAndUtf8(benchmark::State& state) {
  const std::string stream = recorded_stream(20000);
  size_t lines = 0;
  for (auto _ : state) {
    tavorin_desktop::sse::LineSplitter s;
    for (size_t at = 0; at < stream.size(); at += 8192)
      s.feed(std::string_view(stream).substr(at, 8192), [&](std::string_view l) {
        lines += quorvex_common::utf8::valid(l);
        return true;
      });
  }
  state.SetItemsProcessed(static_cast<int64_t>(lines));
  state.SetBytesProcessed(static_cast<int64_t>(stream.size() * state.iterations()));
}
BENCHMARK(BM_LineSplitterAndUtf8);

}  // namespace

BENCHMARK_MAIN();
