// A 100-item receipt run through the karvo program against the emulated
// printer, paced like a serial line: karvo is started in a scratch folder
// with a karvo.conf whose Port is the emulator, once per iteration.
//
// Counters, per receipt:
//   bytes, line_ms  bytes on the line both ways, and their line time (10 bits a byte)
//   reply_ms        the emulator's own reply time, summed over every answer
//   bound_ms        line_ms + reply_ms, the lower bound of the wall time
//   wall/bound      karvo's wall time (fork to exit) over that bound (target: at most 1.2)
//   karvo_cpu_ms    karvo's user plus system time (the kernel's count for the child)
//   karvo_cpu%      that over its wall time (target: under 5)
//   reads/rx_byte   karvo's read calls (its files' too) over the bytes the printer sent
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_util.h"
#include "fp_emulator.h"

#ifndef DATA_BUILD_DIR
#define DATA_BUILD_DIR "."
#endif

namespace {

constexpr int kItems = 100;
const char kTable[] = "UTF-8.1251";

// Items of a supermarket receipt, cycled with their number.
std::string ReceiptXml(double* total) {
  static const char* const kNames[] = {u8"Хляб бял", u8"Мляко прясно 3%", u8"Сирене краве",
                                       u8"Ябълки", u8"Кафе мляно 250 г", u8"Минерална вода"};
  static const char* const kPrices[] = {"1.20", "2.35", "9.80", "2.10", "6.45", "0.95"};
  static const double kCents[] = {120, 235, 980, 210, 645, 95};
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<KalvexPellin Command=\"Receipt\" Description=\"Bench\">\n";
  double cents = 0;
  for (int i = 0; i < kItems; ++i) {
    const int k = i % 6;
    xml += "  <Item Description=\"" + std::string(kNames[k]) + " " + std::to_string(i + 1) +
           "\" Price=\"" + kPrices[k] + "\" Quantity=\"1\" VatInfo=\"2\" />\n";
    cents += kCents[k];
  }
  *total = cents / 100;
  char amount[32];
  std::snprintf(amount, sizeof amount, "%.2f", *total + 50);
  xml += "  <Payment Type=\"0\" Amount=\"" + std::string(amount) + "\" />\n</KalvexPellin>\n";
  return xml;
}

void BM_Receipt100Items(benchmark::State& state) {
  const int baud = static_cast<int>(state.range(0));
  fpemu::Options o;
  o.baud = baud;
  fpemu::Emulator emu(o);
  test_support::ScratchDir dir("karvo_bench_");
  double total = 0;
  const std::string table = test_support::ReadFile(std::string(DATA_BUILD_DIR) + "/" + kTable);
  if (!emu.Start() || table.empty() ||
      !dir.WriteFile("karvo.conf", "[KalvexFP]\nPort=" + emu.Path() + "\nBaudRate=" +
                                       std::to_string(baud) + "\nCountry=BG\nCodePage=1251\n") ||
      !dir.WriteFile(kTable, table) || !dir.WriteFile("receipt.xml", ReceiptXml(&total))) {
    state.SkipWithError("emulator, scratch folder or code-page table not ready");
    return;
  }
  const test_support::RunOptions quiet = bench::QuietIn(dir.Dir());
  const std::vector<std::string> args = {"-f", "receipt.xml", "-o", "receipt.out", "-l",
                                         "karvo.log"};
  bench::PacedRuns runs;
  for (auto _ : state) {
    const test_support::RunResult r = runs.Run(state, emu, baud, args, quiet);
    if (r.status != 0 || dir.ReadFile("receipt.out").find("ErrorCode=\"0\"") == std::string::npos) {
      state.SkipWithError(("karvo exit " + std::to_string(r.status)).c_str());
      return;
    }
  }
  if (emu.CountDocuments("fiscal") != static_cast<int>(state.iterations())) {
    state.SkipWithError("not every receipt was closed");
    return;
  }
  state.counters["items"] = kItems;
  state.counters["total"] = total;
  runs.SetCounters(state);
}
BENCHMARK(BM_Receipt100Items)->ArgName("baud")->Arg(115200)->Iterations(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receipt100Items)->ArgName("baud")->Arg(9600)->Iterations(2)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
