#include "clock.h"

#include <poll.h>
#include <sched.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// A default wait for room never sleeps longer than this at once.
constexpr unsigned kWriteWaitStepMs = 10;

class SysClock : public LinkClock {
 public:
  uint32_t TickMs() override {
    static const uint32_t msPerTick = [] {
      long hz = sysconf(_SC_CLK_TCK);
      return static_cast<uint32_t>(hz > 0 && hz <= 1000 ? 1000 / hz : 1);
    }();
    // Linux takes no buffer: only the tick count, without the process times
    // the kernel would otherwise add up at every reading.
    return static_cast<uint32_t>(static_cast<unsigned long>(times(nullptr))) * msPerTick;
  }

  void SleepMs(unsigned ms) override {
    if (ms == 0) {
      sched_yield();
      return;
    }
    struct timespec left = {static_cast<time_t>(ms / 1000),
                            static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  bool WaitReadable(int fd, unsigned ms) override { return PollFor(fd, POLLIN, ms); }
  bool WaitWritable(int fd, unsigned ms) override { return PollFor(fd, POLLOUT, ms); }

 private:
  // A hung-up or failed descriptor ends the wait too: a read or write on it
  // does not block, and tells.
  bool PollFor(int fd, short events, unsigned ms) {
    struct pollfd p = {fd, events, 0};
    return poll(&p, 1, static_cast<int>(ms > 0x7fffffffu ? 0x7fffffffu : ms)) > 0;
  }
};

LinkClock* g_clock = nullptr;

}  // namespace

bool LinkClock::WaitWritable(int /*fd*/, unsigned ms) {
  SleepMs(ms < kWriteWaitStepMs ? ms : kWriteWaitStepMs);
  return true;
}

bool LinkClock::LocalTime(struct tm* out) {
  const time_t now = time(nullptr);
  return out && now != static_cast<time_t>(-1) && localtime_r(&now, out) != nullptr;
}

LinkClock& SystemClock() {
  static SysClock clock;
  return clock;
}

LinkClock* SetLinkClock(LinkClock* clock) {
  LinkClock* old = g_clock ? g_clock : &SystemClock();
  g_clock = clock;
  return old;
}

static LinkClock& Clock() { return g_clock ? *g_clock : SystemClock(); }

uint32_t TickMs() { return Clock().TickMs(); }
void SleepMs(unsigned ms) { Clock().SleepMs(ms); }
bool WaitReadable(int fd, unsigned ms) { return Clock().WaitReadable(fd, ms); }
bool WaitWritable(int fd, unsigned ms) { return Clock().WaitWritable(fd, ms); }
bool LocalTime(struct tm* out) { return Clock().LocalTime(out); }
