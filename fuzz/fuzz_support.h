// What the fuzz targets share: a scratch folder that is the current folder,
// whole-file reads and writes, the link clocks, and the abort on a finding.
#pragma once

#include <ftw.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock.h"

namespace fuzz {

// A finding: libFuzzer keeps the input that led here.
[[noreturn]] inline void Fail(const std::string& what, const std::string& detail = "") {
  fprintf(stderr, "FUZZ FINDING: %s\n%s\n", what.c_str(), detail.c_str());
  fflush(stderr);
  abort();
}

inline std::string ReadFile(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

inline bool WriteFile(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}

// $TMPDIR/karvo_fuzz_XXXXXX (/tmp without TMPDIR) made the current folder
// and HOME, so that every file a run writes (also through "~/...") lands in
// it; removed at a normal exit.
inline const std::string& EnterScratchDir() {
  static std::string dir;
  if (!dir.empty()) return dir;
  const char* tmp = getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/karvo_fuzz_XXXXXX";
  if (!mkdtemp(&name[0]) || chdir(name.c_str()) != 0) Fail("no scratch folder");
  dir = name;
  setenv("HOME", name.c_str(), 1);
  atexit([] {
    if (chdir("/") != 0) return;
    nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  });
  return dir;
}

// Real waits for bytes, cut to a few milliseconds; the rest of a wait, and
// every sleep, passes at once. A printer in the same process answers within
// that, so only silence is skipped, and a run that times out costs little.
class FastClock : public LinkClock {
 public:
  static constexpr unsigned kRealWaitMs = 20;

  uint32_t TickMs() override { return RealMs() + skipped_; }
  void SleepMs(unsigned ms) override {
    skipped_ += ms;
    usleep(ms > 0 ? 200 : 0);  // lets the printer's thread go on
  }
  bool WaitReadable(int fd, unsigned ms) override {
    const uint32_t start = RealMs();
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(ms < kRealWaitMs ? ms : kRealWaitMs));
    if (r > 0) return true;  // input, or a hang-up the read will tell
    const uint32_t spent = RealMs() - start;
    if (ms > spent) skipped_ += ms - spent;
    return false;
  }

 private:
  static uint32_t RealMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  uint32_t skipped_ = 0;
};

// Virtual time only: bytes are either waiting on the port or never come.
class InstantClock : public LinkClock {
 public:
  uint32_t TickMs() override { return now_; }
  void SleepMs(unsigned ms) override { now_ += ms; }
  bool WaitReadable(int fd, unsigned ms) override {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) return true;
    now_ += ms ? ms : 1;
    return false;
  }
  void Reset() { now_ = 0xFFFFF000u; }  // just below the wrap, as a long-running machine

 private:
  uint32_t now_ = 0xFFFFF000u;
};

}  // namespace fuzz
