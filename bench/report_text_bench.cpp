// Throughput of the report's JSON writer and form encoder on a panel of 100,000 sites and
// 100,000 users, and the sizes of the two texts.
#include <benchmark/benchmark.h>

#include <string>

#include "report/form.h"
#include "report/json.h"
#include "report_sample.h"

namespace {

constexpr std::size_t kRows = 100000;

const tvo::report::Data& panel() {
  static const tvo::report::Data data = tvo::bench::samplePanel(kRows, kRows);
  return data;
}

void encodeJson(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    std::string json = tvo::report::encodeJson(panel());
    size = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["json_bytes"] = static_cast<double>(size);
}
BENCHMARK(encodeJson)->Unit(benchmark::kMillisecond);

// Baseline for the writer: copying the same number of bytes without escaping or structure.
void copyJsonSizedText(benchmark::State& state) {
  const std::string source = tvo::report::encodeJson(panel());
  for (auto _ : state) {
    std::string copy = source;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(copyJsonSizedText)->Unit(benchmark::kMillisecond);

void formBody(benchmark::State& state) {
  const std::string json = tvo::report::encodeJson(panel());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string body = tvo::report::formBody(json);
    size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
  state.counters["body_bytes"] = static_cast<double>(size);
}
BENCHMARK(formBody)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
