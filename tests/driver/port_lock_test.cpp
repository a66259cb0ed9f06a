// One process on a port: the second opener waits for the owner on the link
// clock, takes the port once it is free, or gives up without touching it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "clock.h"
#include "pty_pair.h"
#include "serial.h"

namespace {

using test_support::Pty;

// Time that passes only by the port's own sleeps.
class SleepCountingClock : public LinkClock {
 public:
  SleepCountingClock() { previous_ = SetLinkClock(this); }
  ~SleepCountingClock() override { SetLinkClock(previous_); }

  uint32_t TickMs() override { return now_; }
  void SleepMs(unsigned ms) override {
    now_ += ms;
    ++sleeps;
    longest = ms > longest ? ms : longest;
    if (onSleep) onSleep();
  }
  bool WaitReadable(int fd, unsigned ms) override { return SystemClock().WaitReadable(fd, ms); }

  uint32_t now_ = 1000;
  int sleeps = 0;
  unsigned longest = 0;
  std::function<void()> onSleep;

 private:
  LinkClock* previous_ = nullptr;
};

TEST(PortLock, HeldPortIsWaitedForThenLeftToItsOwner) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  CSerialA owner;
  ASSERT_TRUE(owner.Open(pty.Path().c_str()));
  // An answer on its way to the owner while the second one tries.
  ASSERT_EQ(write(pty.master(), "\x06\x02", 2), 2);
  usleep(20000);

  SleepCountingClock clock;
  const uint32_t start = clock.now_;
  CSerialA second;
  EXPECT_FALSE(second.Open(pty.Path().c_str()));
  EXPECT_TRUE(second.InUse());
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(clock.now_ - start, CSerialA::kLockWaitMs);
  EXPECT_LE(clock.longest, CSerialA::kLockPollMs);
  EXPECT_GE(clock.sleeps, static_cast<int>(CSerialA::kLockWaitMs / CSerialA::kLockPollMs));

  // Nothing flushed: the owner still reads its answer.
  char buf[8];
  unsigned count = 0;
  ASSERT_TRUE(owner.Read(buf, sizeof buf, &count));
  EXPECT_EQ(std::string(buf, count), "\x06\x02");
  EXPECT_EQ(test_support::Unread(pty.master()), 0);
}

TEST(PortLock, PortLetGoDuringTheWaitIsTaken) {
  Pty pty;
  CSerialA owner;
  ASSERT_TRUE(owner.Open(pty.Path().c_str()));
  SleepCountingClock clock;
  clock.onSleep = [&] {
    if (clock.sleeps == 5) owner.Close();
  };
  CSerialA second;
  EXPECT_TRUE(second.Open(pty.Path().c_str()));
  EXPECT_FALSE(second.InUse());
  EXPECT_EQ(clock.sleeps, 5);
  // Now the first one is the one that waits.
  clock.onSleep = nullptr;
  EXPECT_FALSE(owner.Open(pty.Path().c_str()));
  EXPECT_TRUE(owner.InUse());
}

TEST(PortLock, FreePortOpensWithoutWaiting) {
  Pty pty;
  SleepCountingClock clock;
  CSerialA first;
  ASSERT_TRUE(first.Open(pty.Path().c_str()));
  first.Close();
  CSerialA second;
  EXPECT_TRUE(second.Open(pty.Path().c_str()));
  // Reopening its own port does not wait for itself.
  EXPECT_TRUE(second.Open(pty.Path().c_str()));
  EXPECT_EQ(clock.sleeps, 0);
  CSerialA missing;
  EXPECT_FALSE(missing.Open("/nonexistent/ttyFP0"));
  EXPECT_FALSE(missing.InUse());
}

}  // namespace
