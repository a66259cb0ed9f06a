// Helpers of the benchmarks: CPU clocks and the sample karvo.conf. Child
// programs and scratch folders come from the tests' support.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <string>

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
  return o;
}

// The sample karvo.conf of the source tree; empty when it cannot be read.
inline std::string SampleConf() {
  return test_support::ReadFile(std::string(SOURCE_DIR) + "/examples/karvo.conf");
}

}  // namespace bench
