// Helpers of the benchmarks: CPU clocks and the sample karvo.conf. Child
// programs and scratch folders come from the tests' support.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "fp_emulator.h"
#include "process.h"
#include "scratch_dir.h"

namespace bench {

inline double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User plus system time of RUSAGE_SELF, RUSAGE_THREAD or RUSAGE_CHILDREN.
inline double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

inline double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A child run in folder dir with its streams on /dev/null, so that only
// its own work is counted.
inline test_support::RunOptions QuietIn(const std::string& dir) {
  test_support::RunOptions o;
  o.cwd = dir;
  o.capture = false;
  o.spawn = true;
  return o;
}

// The sample karvo.conf of the source tree; empty when it cannot be read.
inline std::string SampleConf() {
  return test_support::ReadFile(std::string(SOURCE_DIR) + "/examples/karvo.conf");
}

// What runs of karvo against a paced emulator cost, summed over the runs.
struct PacedRuns {
  double wall = 0, cpu = 0, line = 0, reply = 0, bytes = 0, received = 0, reads = 0;

  // One karvo run with args in quiet's folder: its times and the bytes and
  // reply time the emulator recorded during it, at baud (10 bits a byte).
  test_support::RunResult Run(benchmark::State& state, fpemu::Emulator& emu, int baud,
                              const std::vector<std::string>& args,
                              const test_support::RunOptions& quiet) {
    emu.ResetRecord();
    const test_support::RunResult r = test_support::RunProgram(KARVO_BIN, args, quiet);
    size_t n = 0, in = 0;
    for (const fpemu::Exchange& e : emu.Exchanges()) {
      n += e.bytes.size();
      if (!e.fromHost) in += e.bytes.size();
    }
    bytes += static_cast<double>(n);
    received += static_cast<double>(in);
    reads += static_cast<double>(r.readCalls);
    line += static_cast<double>(n) * 10 / baud;
    reply += static_cast<double>(emu.GetReplyTimes().totalNs) / 1e9;
    wall += r.wall;
    cpu += r.cpu();
    state.SetIterationTime(r.wall);
    return r;
  }

  // Per run: bytes, line_ms, reply_ms, bound_ms (line plus reply time, the
  // lower bound of the wall time), wall/bound, karvo_cpu_ms, karvo_cpu%;
  // reads/rx_byte, karvo's read-type system calls (its files' too) over the
  // bytes the printer sent it.
  void SetCounters(benchmark::State& state) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["bytes"] = bytes / n;
    state.counters["line_ms"] = line / n * 1e3;
    state.counters["reply_ms"] = reply / n * 1e3;
    state.counters["bound_ms"] = (line + reply) / n * 1e3;
    state.counters["wall/bound"] = wall / (line + reply);
    state.counters["karvo_cpu_ms"] = cpu / n * 1e3;
    state.counters["karvo_cpu%"] = 100 * cpu / wall;
    state.counters["reads/rx_byte"] = received > 0 ? reads / received : 0;
  }
};

}  // namespace bench
