// The printer link against the emulator: how close an exchange comes to the
// line time of its bytes, and how little CPU the waiting costs.
//
// Counters, per exchange (or per sale):
//   line_us     line time of the bytes both ways, 10 bits a byte (0: unpaced)
//   wall/line   wall time over that line time
//   cpu_us      process CPU (driver and the emulator's thread)
//   drv_cpu_us  CPU of the driver's thread alone
//   cpu%        process CPU over wall time
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "fp_emulator.h"
#include "lumo_fp.h"

namespace {

constexpr uint8_t kStatusCommand = ' ';
constexpr double kBitsPerByte = 10;

double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU and wall time over a stretch of the benchmark.
struct Usage {
  double wall = WallSeconds();
  double process = CpuSeconds(RUSAGE_SELF);
  double thread = CpuSeconds(RUSAGE_THREAD);
};

fpemu::Options Paced(int baud) {
  fpemu::Options o;
  o.baud = baud;
  return o;
}

// A driver on a fresh emulator.
struct Rig {
  explicit Rig(int baud) : emu(Paced(baud)) {
    ok = emu.Start() && fp.OpenPort(emu.Path().c_str(), baud) == FP_OK;
  }
  // Bytes on the line, both ways, for one run of op.
  size_t LineBytes(const std::function<FpResult()>& op, FpResult* result) {
    emu.ResetRecord();
    *result = op();
    size_t n = 0;
    for (const fpemu::Exchange& e : emu.Exchanges()) n += e.bytes.size();
    emu.ResetRecord();
    return n;
  }
  fpemu::Emulator emu;
  CLumoFP fp;
  bool ok = false;
};

void Report(benchmark::State& state, const Usage& from, size_t bytes, int baud) {
  const Usage to;
  const double n = static_cast<double>(state.iterations());
  if (n <= 0) return;
  const double wall = (to.wall - from.wall) / n;
  const double process = (to.process - from.process) / n;
  const double line = baud > 0 ? static_cast<double>(bytes) * kBitsPerByte / baud : 0;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["line_us"] = line * 1e6;
  state.counters["wall/line"] = line > 0 ? wall / line : 0;
  state.counters["cpu_us"] = process * 1e6;
  state.counters["drv_cpu_us"] = (to.thread - from.thread) / n * 1e6;
  state.counters["cpu%"] = wall > 0 ? 100 * process / wall : 0;
}

// Runs op once to count its bytes, then as the benchmark loop.
void RunExchanges(benchmark::State& state, Rig& rig, const std::function<FpResult()>& op) {
  const int baud = static_cast<int>(state.range(0));
  if (!rig.ok) {
    state.SkipWithError("emulator or port did not open");
    return;
  }
  FpResult r = FP_OK;
  const size_t bytes = rig.LineBytes(op, &r);
  if (r != FP_OK) {
    state.SkipWithError("operation failed");
    return;
  }
  Usage from;
  for (auto _ : state) {
    if (op() != FP_OK) {
      state.SkipWithError("operation failed");
      return;
    }
  }
  Report(state, from, bytes, baud);
}

// One status read: presence ping, ready ping, frame, data answer.
void BM_StatusRoundTrip(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  uint8_t data[kMaxAnswerData];
  uint8_t len = 0;
  RunExchanges(state, rig, [&] {
    FpResult r = rig.fp.SendCommand(kStatusCommand, false, nullptr, 0);
    return r == FP_OK ? rig.fp.ReadAnswer(data, &len) : r;
  });
}
BENCHMARK(BM_StatusRoundTrip)->ArgName("baud")->Arg(0)->Arg(115200)->Arg(9600)
    ->UseRealTime()->Unit(benchmark::kMicrosecond);

// A whole receipt: open, three items, payment, close.
void BM_ThreeItemSale(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  CLumoFP& fp = rig.fp;
  RunExchanges(state, rig, [&] {
    FpResult r = fp.OpenFiscalReceipt(1, "0000", false, false, 0, nullptr, nullptr);
    if (r == FP_OK) r = fp.SellFreeItem("Bread", 1, 0, 1.20, 2, 0, 1);
    if (r == FP_OK) r = fp.SellFreeItem("Milk", 2, 0, 2.35, 1, 0, 1);
    if (r == FP_OK) r = fp.SellFreeItem("Apples", 1, 0, 3.10, 1.5, 0, 1);
    if (r == FP_OK) r = fp.MakePayment(0, false, 0, 20, false);
    if (r == FP_OK) r = fp.CloseFiscalReceipt();
    return r;
  });
}
BENCHMARK(BM_ThreeItemSale)->ArgName("baud")->Arg(115200)->Arg(9600)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// A printer that never answers the frame: the whole answer time-out passes
// in one blocking wait, so CPU stays near zero.
void BM_SilentPrinterTimeout(benchmark::State& state) {
  Rig rig(0);
  if (!rig.ok) {
    state.SkipWithError("emulator or port did not open");
    return;
  }
  Usage from;
  for (auto _ : state) {
    fpemu::Fault silence;
    silence.kind = fpemu::FaultKind::Silence;
    silence.command = kStatusCommand;
    rig.emu.AddFault(silence);
    if (rig.fp.SendCommand(kStatusCommand, true, nullptr, 0) != FP_ERR_TIMEOUT) {
      state.SkipWithError("no time-out");
      return;
    }
    rig.emu.ClearFaults();
  }
  const Usage to;
  const double n = static_cast<double>(state.iterations());
  const double wall = (to.wall - from.wall) / n;
  state.counters["wait_s"] = wall;
  state.counters["cpu_ms"] = (to.process - from.process) / n * 1e3;
  state.counters["drv_cpu_ms"] = (to.thread - from.thread) / n * 1e3;
  state.counters["cpu%"] = wall > 0 ? 100 * (to.process - from.process) / n / wall : 0;
}
BENCHMARK(BM_SilentPrinterTimeout)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// An answer held back by the printer: how late after it the driver takes it
// (a fixed-step sleep would show up here as up to a step of delay).
void BM_DelayedAnswer(benchmark::State& state) {
  const int delayMs = static_cast<int>(state.range(0));
  Rig rig(0);
  if (!rig.ok) {
    state.SkipWithError("emulator or port did not open");
    return;
  }
  uint8_t data[kMaxAnswerData];
  uint8_t len = 0;
  Usage from;
  for (auto _ : state) {
    fpemu::Fault delay;
    delay.kind = fpemu::FaultKind::Delay;
    delay.command = kStatusCommand;
    delay.delayMs = delayMs;
    rig.emu.AddFault(delay);
    if (rig.fp.SendCommand(kStatusCommand, false, nullptr, 0) != FP_OK ||
        rig.fp.ReadAnswer(data, &len) != FP_OK) {
      state.SkipWithError("operation failed");
      return;
    }
    rig.emu.ClearFaults();
  }
  const Usage to;
  const double n = static_cast<double>(state.iterations());
  const double wall = (to.wall - from.wall) / n;
  state.counters["late_ms"] = (wall - delayMs / 1e3) * 1e3;
  state.counters["cpu%"] = wall > 0 ? 100 * (to.process - from.process) / n / wall : 0;
}
BENCHMARK(BM_DelayedAnswer)->ArgName("delay_ms")->Arg(250)->Iterations(4)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
