// Reading karvo.conf: the sample file, as one shop with one printer has it,
// and the same with more printer sections.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_util.h"
#include "config.h"

namespace {

// The sample file with devices - 1 more copies of its device section, each
// under its own name.
std::string ConfWithDevices(int devices) {
  std::string conf = bench::SampleConf();
  const size_t section = conf.find("\n[KalvexFP]");
  if (section == std::string::npos) return conf;
  const std::string device = conf.substr(section + 1);
  for (int i = 2; i <= devices; ++i) {
    std::string copy = device;
    copy.replace(1, 8, "KalvexFP" + std::to_string(i));
    conf += "\n" + copy;
  }
  return conf;
}

void BM_ConfigLoad(benchmark::State& state) {
  test_support::ScratchDir dir("karvo_bench_");
  const std::string conf = ConfWithDevices(static_cast<int>(state.range(0)));
  if (conf.empty() || !dir.WriteFile("karvo.conf", conf)) {
    state.SkipWithError("sample karvo.conf not found or scratch folder not writable");
    return;
  }
  const std::string path = dir.PathOf("karvo.conf");
  for (auto _ : state) {
    if (ConfigLoad(path) != 0) {
      state.SkipWithError("ConfigLoad failed");
      break;
    }
    ConfigFree();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * conf.size()));
  state.counters["file_bytes"] = static_cast<double>(conf.size());
}
BENCHMARK(BM_ConfigLoad)->ArgName("devices")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
