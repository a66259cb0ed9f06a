// What a run of karvo with no arguments costs (it loads karvo.conf, sets up
// its item mirror, prints the usage and exits 33), next to /bin/true as the
// cost of starting any process at all.
//
// Counters, per run: cpu_ms (user plus system time of the child, as the
// kernel reports it when the child is reaped), user_ms, sys_ms, wall_ms (fork to wait), page_faults
// (minor faults: pages first touched, a count the machine's load does not
// change).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_util.h"

namespace {

constexpr int kUsageExit = 33;

void RunPrograms(benchmark::State& state, const std::string& program, int expectedStatus) {
  test_support::ScratchDir dir("karvo_bench_");
  if (!dir.WriteFile("karvo.conf", bench::SampleConf())) {
    state.SkipWithError("scratch folder or karvo.conf not written");
    return;
  }
  double cpu = 0, user = 0, sys = 0, wall = 0, faults = 0;
  for (auto _ : state) {
    const test_support::RunResult r = test_support::RunProgram(program, {}, bench::QuietIn(dir.Dir()));
    if (r.status != expectedStatus) {
      state.SkipWithError(("unexpected exit status " + std::to_string(r.status)).c_str());
      return;
    }
    cpu += r.cpu();
    user += r.user;
    sys += r.sys;
    wall += r.wall;
    faults += static_cast<double>(r.minorFaults);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu / n * 1e3;
  state.counters["user_ms"] = user / n * 1e3;
  state.counters["sys_ms"] = sys / n * 1e3;
  state.counters["wall_ms"] = wall / n * 1e3;
  state.counters["page_faults"] = faults / n;
}

void BM_KarvoNoArguments(benchmark::State& state) { RunPrograms(state, KARVO_BIN, kUsageExit); }
BENCHMARK(BM_KarvoNoArguments)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ProcessStartBinTrue(benchmark::State& state) { RunPrograms(state, "/bin/true", 0); }
BENCHMARK(BM_ProcessStartBinTrue)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
