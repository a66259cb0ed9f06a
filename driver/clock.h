// The driver's clock and its waits on the port: the one seam tests replace
// (the zero-time look for a hang-up aside, which no test needs to steer).
#pragma once

#include <cstdint>
#include <ctime>

class LinkClock {
 public:
  virtual ~LinkClock() = default;
  // Milliseconds, counting modulo 2^32.
  virtual uint32_t TickMs() = 0;
  virtual void SleepMs(unsigned ms) = 0;
  // Blocks until fd has input or ms passed; true when a read will not block:
  // input is waiting, or the port hung up or failed.
  virtual bool WaitReadable(int fd, unsigned ms) = 0;
  // Blocks until fd takes output or ms passed; true when it has room. By
  // default a short sleep on this clock, so test clocks need not know it.
  virtual bool WaitWritable(int fd, unsigned ms);
  // The local date and time now (the printer clock is set from it).
  virtual bool LocalTime(struct tm* out);
};

// Clock-tick counter based clock, nanosleep and poll().
LinkClock& SystemClock();
// Makes the driver use clock (null: the system clock); returns the old one.
LinkClock* SetLinkClock(LinkClock* clock);

uint32_t TickMs();
void SleepMs(unsigned ms);
bool WaitReadable(int fd, unsigned ms);
bool WaitWritable(int fd, unsigned ms);
bool LocalTime(struct tm* out);

// A window of time on the link clock, from start until ms have passed
// (wrap-safe; ms = 0 is closed at once).
struct LinkWindow {
  uint32_t start;
  uint32_t ms;

  // A window that starts now and is closed once ms have passed.
  static LinkWindow ClosingAt(uint32_t ms) { return {TickMs(), ms}; }
  // A window that starts now and is closed once more than ms have passed: a
  // wait may take all of ms (one more than ClosingAt(ms)).
  static LinkWindow ClosingAfter(uint32_t ms) {
    return {TickMs(), ms == UINT32_MAX ? ms : ms + 1};
  }
  uint32_t Elapsed() const { return TickMs() - start; }
  // What is left of the window; 0 once it is closed.
  unsigned Left() const {
    const uint32_t e = Elapsed();
    return e >= ms ? 0 : ms - e;
  }
  bool Closed() const { return Left() == 0; }
  // This window, closed once ms have passed from its start when that is
  // sooner.
  LinkWindow ClosingBy(uint32_t ms) const { return {start, ms < this->ms ? ms : this->ms}; }
};
