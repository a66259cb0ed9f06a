// A fixed local time for the driver: the printer clock is set from it.
#pragma once

#include <ctime>

#include "clock.h"

// Installs itself as the driver's clock for its lifetime; everything but the
// local time is the system clock's.
class FixedLocalTime : public LinkClock {
 public:
  FixedLocalTime(int year, int month, int day, int hour, int minute, int second) {
    tm_.tm_year = year - 1900;
    tm_.tm_mon = month - 1;
    tm_.tm_mday = day;
    tm_.tm_hour = hour;
    tm_.tm_min = minute;
    tm_.tm_sec = second;
    previous_ = SetLinkClock(this);
  }
  ~FixedLocalTime() override { SetLinkClock(previous_); }

  uint32_t TickMs() override { return SystemClock().TickMs(); }
  void SleepMs(unsigned ms) override { SystemClock().SleepMs(ms); }
  bool WaitReadable(int fd, unsigned ms) override { return SystemClock().WaitReadable(fd, ms); }
  bool WaitWritable(int fd, unsigned ms) override { return SystemClock().WaitWritable(fd, ms); }
  bool LocalTime(struct tm* out) override {
    *out = tm_;
    return true;
  }

 private:
  struct tm tm_ = {};
  LinkClock* previous_ = nullptr;
};
