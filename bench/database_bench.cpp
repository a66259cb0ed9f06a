// The item and customer database files: loading a full 30000-line item
// file as karvo does when a command first needs it, and synchronisations of
// N items through the karvo program against the emulated printer, paced like
// a serial line.
//
// BM_LoadItemMirror30000: one load of the item mirror in this process; its
// time is the benchmark's own (goal about 20 ms); lines: the file's lines.
// BM_KarvoStartItemFile/with_file:0|1: a karvo run up to its command
// (an unknown word, exit 36), without and with the 30000-line file, per
// run: wall_ms, cpu_ms (karvo's user plus system time) and page_faults.
// BM_SyncItems/mode:1|2/items:N/baud:B, per run:
//   items           the item file's lines
//   bytes, line_ms  bytes on the line both ways, and their line time (10 bits a byte)
//   reply_ms        the emulator's own reply time, summed over every answer
//   bound_ms        line_ms + reply_ms, the lower bound of the wall time
//   wall/bound      karvo's wall time over that bound (goal: at most 1.2)
//   karvo_cpu_ms    karvo's user plus system time
//   karvo_cpu%      that over its wall time (goal: under 5)
//   reads/rx_byte   karvo's read calls over the bytes the printer sent
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_util.h"
#include "config.h"
#include "fp_emulator.h"
#include "item_db.h"
#include "run_state.h"

namespace {

constexpr int kMirrorLines = 30000;
constexpr int kBaud = 115200;
// 500 items read at 9600 baud take about 100 s of line time.
constexpr int kRunLimitMs = 300000;

// Lines as the read writes them, with a name, a price and a barcode each.
std::string ItemFile(int lines) {
  std::string file;
  char line[256];
  for (int i = 1; i <= lines; ++i) {
    snprintf(line, sizeof line,
             "%05d\tItem number %d of the shop\t%d.%02d\t%d\t1\t01\t0.000\t0\t0.000\t0.00\t0.000\t0.00\t"
             "38%010d\n",
             i, i, i % 100, i % 97, 1 + i % 4, i);
    file += line;
  }
  return file;
}

void BM_LoadItemMirror30000(benchmark::State& state) {
  test_support::ScratchDir dir("karvo_bench_");
  if (!dir.WriteFile("items.txt", ItemFile(kMirrorLines)) ||
      !dir.WriteFile("karvo.conf", "[KalvexFP]\nSyncItemDB=" + dir.PathOf("items.txt") + "\n") ||
      ConfigLoad(dir.PathOf("karvo.conf")) != 0) {
    state.SkipWithError("scratch folder or karvo.conf not ready");
    return;
  }
  g_deviceName.clear();
  for (auto _ : state) benchmark::DoNotOptimize(LoadItemMirror(-1));
  if (std::string(ItemMirror()[kMirrorLines - 1].itemCode) != "380000030000")
    state.SkipWithError("the last line was not loaded");
  FreeItemMirror();
  ConfigFree();
  state.counters["lines"] = kMirrorLines;
}
BENCHMARK(BM_LoadItemMirror30000)->Unit(benchmark::kMillisecond);

// A folder for karvo, and what its runs cost.
struct KarvoRuns {
  test_support::ScratchDir dir{"karvo_bench_"};
  bench::PacedRuns paced;
  double faults = 0;

  bool Run(benchmark::State& state, fpemu::Emulator& emu, const std::string& xml, int status,
           int baud = kBaud) {
    dir.WriteFile("cmd.xml", xml);
    test_support::RunOptions quiet = bench::QuietIn(dir.Dir());
    quiet.timeoutMs = kRunLimitMs;
    const test_support::RunResult r = paced.Run(
        state, emu, baud, {"-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"}, quiet);
    if (r.status != status) {
      state.SkipWithError(("karvo exit " + std::to_string(r.status)).c_str());
      return false;
    }
    faults += static_cast<double>(r.minorFaults);
    return true;
  }
};

void BM_KarvoStartItemFile(benchmark::State& state) {
  const bool withFile = state.range(0) != 0;
  fpemu::Emulator emu;
  KarvoRuns runs;
  if (!emu.Start() || !runs.dir.WriteFile("items.txt", ItemFile(kMirrorLines)) ||
      !runs.dir.WriteFile("karvo.conf", "[KalvexFP]\nPort=" + emu.Path() + "\n" +
                                            (withFile ? "SyncItemDB=" + runs.dir.PathOf("items.txt") + "\n"
                                                      : std::string()))) {
    state.SkipWithError("emulator or scratch folder not ready");
    return;
  }
  for (auto _ : state)
    if (!runs.Run(state, emu, "<KalvexPellin Command=\"none\"/>", 36)) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_ms"] = runs.paced.wall / n * 1e3;
  state.counters["cpu_ms"] = runs.paced.cpu / n * 1e3;
  state.counters["page_faults"] = runs.faults / n;
}
BENCHMARK(BM_KarvoStartItemFile)->ArgName("with_file")->Arg(0)->Arg(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SyncItems(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int items = static_cast<int>(state.range(1));
  const int baud = static_cast<int>(state.range(2));
  fpemu::Options o;
  o.baud = baud;
  fpemu::Emulator emu(o);
  KarvoRuns runs;
  if (!emu.Start() ||
      !runs.dir.WriteFile("karvo.conf", "[KalvexFP]\nPort=" + emu.Path() + "\nBaudRate=" +
                                        std::to_string(baud) + "\n"
                                        "SyncItemDB=" + runs.dir.PathOf("items.txt") +
                                        "\nSyncItemCount=" + std::to_string(items) + "\n") ||
      !runs.dir.WriteFile("items.txt", ItemFile(items))) {
    state.SkipWithError("emulator or scratch folder not ready");
    return;
  }
  const std::string xml =
      "<KalvexPellin Command=\"syncitems\" Type=\"" + std::to_string(mode) + "\"/>";
  for (auto _ : state)
    if (!runs.Run(state, emu, xml, 0, baud)) return;
  if (static_cast<int>(test_support::ReadLines(runs.dir.PathOf("items.txt")).size()) != items) {
    state.SkipWithError("the item file does not hold every item");
    return;
  }
  state.counters["items"] = items;
  runs.paced.SetCounters(state);
}
BENCHMARK(BM_SyncItems)->ArgNames({"mode", "items", "baud"})->Args({1, 500, kBaud})
    ->Args({2, 500, kBaud})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
// About 100 s a run.
BENCHMARK(BM_SyncItems)->ArgNames({"mode", "items", "baud"})->Args({1, 500, 9600})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
