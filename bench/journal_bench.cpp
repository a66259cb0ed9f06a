// A journal of 300 lines downloaded by the karvo program ("readej") from the
// emulated printer, paced like a serial line: karvo is started in a scratch
// folder with a karvo.conf whose Port is the emulator, once per iteration.
//
// Counters, per download:
//   lines, bytes    journal lines exported; bytes on the line both ways
//   line_ms         their line time (10 bits a byte)
//   reply_ms        the emulator's own reply time to the pings and to '|'
//   bound_ms        line_ms + reply_ms, the lower bound of the wall time
//   wall/bound      karvo's wall time (fork to exit) over that bound (target: at most 1.2)
//   karvo_cpu_ms    karvo's user plus system time (the kernel's count for the child)
//   karvo_cpu%      that over its wall time (target: under 5)
//   reads/rx_byte   karvo's read calls (its files' too) over the bytes the printer sent
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_util.h"
#include "fp_emulator.h"

namespace {

constexpr int kDocuments = 75;  // a head line and three printed lines each
constexpr int kLines = kDocuments * 4;

fpemu::PrintedDocument Receipt(int n) {
  fpemu::PrintedDocument d;
  d.kind = "fiscal";
  d.number = n;
  d.date = "150324";
  d.lines = {"Bread white 1 x 1.20 = 1.20 2", "Milk fresh 3% 2 x 2.35 = 4.70 2",
             "TOTAL 5.90   CASH 10.00   CHANGE 4.10"};
  d.closed = true;
  return d;
}

void BM_Journal300Lines(benchmark::State& state) {
  const int baud = static_cast<int>(state.range(0));
  fpemu::Options o;
  o.baud = baud;
  fpemu::Emulator emu(o);
  test_support::ScratchDir dir("karvo_bench_");
  if (!emu.Start() ||
      !dir.WriteFile("karvo.conf", "[KalvexFP]\nPort=" + emu.Path() + "\nBaudRate=" +
                                       std::to_string(baud) + "\nStopSync=" +
                                       dir.PathOf("stop") + "\n") ||
      !dir.WriteFile("readej.xml", "<KalvexPellin Command=\"readej\" Type=\"0\" File=\"ej.txt\"/>\n")) {
    state.SkipWithError("emulator or scratch folder not ready");
    return;
  }
  for (int n = 1; n <= kDocuments; ++n) emu.AddPrintedDocument(Receipt(n));
  const test_support::RunOptions quiet = bench::QuietIn(dir.Dir());
  const std::vector<std::string> args = {"-f", "readej.xml", "-o", "readej.out", "-l",
                                         "karvo.log"};
  bench::PacedRuns runs;
  for (auto _ : state) {
    const test_support::RunResult r = runs.Run(state, emu, baud, args, quiet);
    const std::string file = dir.ReadFile("ej.txt");
    if (r.status != 0 || std::count(file.begin(), file.end(), '\n') != kLines) {
      state.SkipWithError(("karvo exit " + std::to_string(r.status)).c_str());
      return;
    }
  }
  state.counters["lines"] = kLines;
  runs.SetCounters(state);
}
BENCHMARK(BM_Journal300Lines)->ArgName("baud")->Arg(115200)->Iterations(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Journal300Lines)->ArgName("baud")->Arg(9600)->Iterations(2)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
