// The printer link against the emulator: how close an exchange comes to the
// time the line and the printer need for it, and how little CPU the waiting
// costs. Each benchmark iteration is one exchange (or one sale).
//
// Counters, per iteration:
//   bytes       bytes on the line, both ways
//   line_us     their line time, 10 bits a byte (0: unpaced)
//   reply_us    the emulator's own reply time: from a request's last byte in
//               to its answer's first byte out, summed over the iteration
//   bound_us    line_us + reply_us, the lower bound of the wall time
//   wall/bound  wall time over that bound (target: at most 1.2)
//   drv_cpu_us  CPU of the driver's thread
//   drv_cpu%    that over wall time (target: under 5)
//   cpu%        process CPU (driver and the emulator's thread) over wall time
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fp_emulator.h"
#include "item_records.h"
#include "lumo_fp.h"

namespace {

constexpr uint8_t kStatusCommand = ' ';
constexpr double kBitsPerByte = 10;
// The emulator drops the older half of its record at 200000 exchanges; from
// this many on, the bytes of a run may have been cut.
constexpr size_t kRecordMayBeCut = 100000;

using bench::CpuSeconds;
using bench::WallSeconds;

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
  explicit Rig(int baud) : Rig(Paced(baud)) {}
  explicit Rig(const fpemu::Options& options) : emu(options) {
    ok = emu.Start() && fp.OpenPort(emu.Path().c_str(), options.baud) == FP_OK;
  }
  // Bytes both ways since the record was reset; false when it may be cut.
  bool LineBytes(size_t* bytes) const {
    const std::vector<fpemu::Exchange> record = emu.Exchanges();
    *bytes = 0;
    for (const fpemu::Exchange& e : record) *bytes += e.bytes.size();
    return record.size() < kRecordMayBeCut;
  }
  fpemu::Emulator emu;
  CLumoFP fp;
  bool ok = false;
};

void Report(benchmark::State& state, Rig& rig, const Usage& from, int baud) {
  const Usage to;
  const double n = static_cast<double>(state.iterations());
  if (n <= 0) return;
  const double wall = (to.wall - from.wall) / n;
  const double process = (to.process - from.process) / n;
  const double thread = (to.thread - from.thread) / n;
  size_t total = 0;
  if (!rig.LineBytes(&total)) {
    state.SkipWithError("exchange record overflowed; use a shorter --benchmark_min_time");
    return;
  }
  const double bytes = static_cast<double>(total) / n;
  const double line = baud > 0 ? bytes * kBitsPerByte / baud : 0;
  const double reply = static_cast<double>(rig.emu.GetReplyTimes().totalNs) / 1e9 / n;
  const double bound = line + reply;
  state.counters["bytes"] = bytes;
  state.counters["line_us"] = line * 1e6;
  state.counters["reply_us"] = reply * 1e6;
  state.counters["bound_us"] = bound * 1e6;
  state.counters["wall/bound"] = baud > 0 && bound > 0 ? wall / bound : 0;
  state.counters["drv_cpu_us"] = thread * 1e6;
  state.counters["drv_cpu%"] = wall > 0 ? 100 * thread / wall : 0;
  state.counters["cpu%"] = wall > 0 ? 100 * process / wall : 0;
}

// Runs op once to settle the printer's state, then as the benchmark loop.
void RunExchanges(benchmark::State& state, Rig& rig, const std::function<FpResult()>& op) {
  const int baud = static_cast<int>(state.range(0));
  if (!rig.ok) {
    state.SkipWithError("emulator or port did not open");
    return;
  }
  if (op() != FP_OK) {
    state.SkipWithError("operation failed");
    return;
  }
  rig.emu.ResetRecord();
  Usage from;
  for (auto _ : state) {
    if (op() != FP_OK) {
      state.SkipWithError("operation failed");
      return;
    }
  }
  Report(state, rig, from, baud);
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

// Item reads through the shapes ports hand bytes over in. Per run of
// `items` reads:
//   wall_ms, line_ms   wall time, and the line time of the bytes both ways
//                      (0 where no line paces them: a USB device)
//   bound_ms           line_ms + the emulator's own reply time
//   wall/bound         wall_ms over bound_ms
//   late_med_ms, late_p90_ms, late_max_ms  from an item answer's last byte
//                      handed over to the driver's next request (its pings
//                      for the next read)
//   drv_cpu_ms, drv_cpu%  the driver thread's CPU, and over wall time
struct LinkShape {
  const char* name;
  int items;
  fpemu::Options options;
};

const std::vector<LinkShape>& LinkShapes() {
  static const std::vector<LinkShape> shapes = [] {
    std::vector<LinkShape> v;
    auto add = [&v](const char* name, int items, int baud, auto set) {
      fpemu::Options o = Paced(baud);
      set(o);
      v.push_back({name, items, o});
    };
    auto plain = [](fpemu::Options&) {};
    add("UART 9600", 30, 9600, plain);
    add("UART 115200", 100, 115200, plain);
    add("1-byte pieces at 9600", 30, 9600, [](fpemu::Options& o) { o.fifoBytes = 1; });
    add("2-byte pieces at 9600", 40, 9600, [](fpemu::Options& o) { o.fifoBytes = 2; });
    add("1-byte pieces at 115200", 100, 115200, [](fpemu::Options& o) { o.fifoBytes = 1; });
    add("start byte, next two 5 ms later, FIFO at 115200", 30, 115200,
        [](fpemu::Options& o) { o.leadMs = 5; });
    add("three 2-byte pieces 40 ms apart, then the rest", 20, 0,
        [](fpemu::Options& o) { o.spacedMs = 40; });
    add("random pieces up to 3 ms apart at 9600", 30, 9600,
        [](fpemu::Options& o) { o.randomGapMs = 3; });
    add("random pieces up to 40 ms apart", 20, 0, [](fpemu::Options& o) { o.randomGapMs = 40; });
    add("USB 64 B / 1 ms, says 115200", 100, 0, [](fpemu::Options& o) {
      o.pieceBytes = 64;
      o.pieceMs = 1;
      o.ptyBaud = 115200;
    });
    add("USB 64 B / 1 ms, says 9600", 100, 0, [](fpemu::Options& o) {
      o.pieceBytes = 64;
      o.pieceMs = 1;
      o.ptyBaud = 9600;
    });
    add("bridge at 115200, says 38400", 100, 115200, [](fpemu::Options& o) { o.ptyBaud = 38400; });
    add("bridge at 115200, says 9600", 100, 115200, [](fpemu::Options& o) { o.ptyBaud = 9600; });
    add("16 ms chunks of 115200, says 9600", 100, 115200, [](fpemu::Options& o) {
      o.pieceBytes = 4096;
      o.pieceMs = 16;
      o.ptyBaud = 9600;
    });
    add("LEN 60 over, 9600", 30, 9600, [](fpemu::Options& o) { o.lenOver = 60; });
    add("LEN 60 over, 115200", 100, 115200, [](fpemu::Options& o) { o.lenOver = 60; });
    return v;
  }();
  return shapes;
}

constexpr size_t kShortAnswerBytes = 7;

double Percentile(std::vector<double> v, size_t percent) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) * percent / 100];
}

void BM_LinkShapes(benchmark::State& state) {
  const LinkShape& shape = LinkShapes()[static_cast<size_t>(state.range(0))];
  state.SetLabel(shape.name);
  Rig rig(shape.options);
  fpemu::Emulator& emu = rig.emu;
  CLumoFP& fp = rig.fp;
  if (!rig.ok) {
    state.SkipWithError("emulator or port did not open");
    return;
  }
  for (int i = 1; i <= shape.items; ++i)
    emu.AddItem(i, "Item number " + std::to_string(i) + " of the shop", 1.25 * i);
  ItemRecord item;
  double wall = 0, thread = 0;
  for (auto _ : state) {
    emu.ResetRecord();
    const Usage from;
    for (int i = 1; i <= shape.items; ++i) {
      if (fp.ReadItem(static_cast<unsigned>(i), &item) != FP_OK) {
        state.SkipWithError("item read failed");
        return;
      }
    }
    // The last answer's lateness is that of the next request.
    fp.IsPresent();
    const Usage to;
    wall = to.wall - from.wall;
    thread = to.thread - from.thread;
    state.SetIterationTime(wall);
  }
  size_t bytes = 0;
  if (!rig.LineBytes(&bytes)) {
    state.SkipWithError("exchange record overflowed");
    return;
  }
  std::vector<double> late;
  // Data answers only: ping replies and short answers are single pieces.
  for (const fpemu::AnswerTiming& t : emu.AnswerTimings())
    if (t.nextRequestIn > 0 && t.bytes > kShortAnswerBytes)
      late.push_back((t.nextRequestIn - t.lastByteOut) / 1e6);
  const int baud = shape.options.baud;
  const double line = baud > 0 ? bytes * kBitsPerByte / baud : 0;
  const double bound = line + static_cast<double>(emu.GetReplyTimes().totalNs) / 1e9;
  state.counters["wall_ms"] = wall * 1e3;
  state.counters["line_ms"] = line * 1e3;
  state.counters["bound_ms"] = bound * 1e3;
  state.counters["wall/bound"] = bound > 0 ? wall / bound : 0;
  state.counters["late_med_ms"] = Percentile(late, 50);
  state.counters["late_p90_ms"] = Percentile(late, 90);
  state.counters["late_max_ms"] = Percentile(late, 100);
  state.counters["drv_cpu_ms"] = thread * 1e3;
  state.counters["drv_cpu%"] = wall > 0 ? 100 * thread / wall : 0;
}
BENCHMARK(BM_LinkShapes)->ArgName("shape")
    ->DenseRange(0, static_cast<int>(LinkShapes().size()) - 1)
    ->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
