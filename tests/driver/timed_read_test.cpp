// The link's timed read: what arrives on the port until a window closes.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "link_sim.h"
#include "serial.h"

namespace {

struct TimedReadCase {
  const char* what;
  std::vector<std::pair<uint32_t, Bytes>> script;  // ms after the window opens
  uint32_t windowMs;
  int room;
  int count;        // what the read returns
  uint32_t waited;  // virtual ms it took
  int unread;       // bytes that were not read: on the line or in the port's buffer
};

const TimedReadCase kCases[] = {
    {"waiting bytes come at once", {{0, {1, 2, 3}}}, 200, 8, 3, 0, 0},
    {"first bytes mid-window", {{120, {4, 5}}, {150, {6}}}, 200, 8, 2, 120, 0},
    {"bytes at the last moment", {{199, {7}}}, 200, 8, 1, 199, 0},
    {"silence ends at the deadline", {}, 200, 8, 0, 200, 0},
    {"bytes after the deadline stay", {{250, {8}}}, 200, 8, 0, 200, 0},
    {"no more than the room", {{0, {1, 2, 3, 4, 5}}}, 200, 2, 2, 0, 3},
    {"a closed window still takes what waits", {{0, {9}}}, 0, 8, 1, 0, 0},
    {"a closed window does not wait", {{10, {9}}}, 0, 8, 0, 0, 0},
    {"no room reads nothing", {{0, {1}}}, 200, 0, 0, 0, 1},
};

TEST(TimedRead, ReturnsOnTheFirstBytesOrAtTheDeadline) {
  for (const TimedReadCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ScriptedLine line;
    ASSERT_TRUE(line.ok());
    CSerialA port(line.Path());
    ASSERT_TRUE(port.IsOpen());
    for (const auto& s : c.script) line.At(s.first, s.second);
    const LinkWindow window = LinkWindow::ClosingAt(c.windowMs);
    uint8_t buf[8] = {};
    EXPECT_EQ(c.count, port.ReadWithin(buf, c.room, window));
    EXPECT_EQ(c.waited, line.Elapsed());
    if (c.count > 0) {
      EXPECT_EQ(Bytes(c.script[0].second.begin(), c.script[0].second.begin() + c.count),
                Bytes(buf, buf + c.count));
    }
    line.TickMs();
    EXPECT_EQ(c.unread, line.Unread() + port.Pending());
  }
}

TEST(TimedRead, WindowCountsAcrossTheClockWrap) {
  ScriptedLine line;  // its clock starts just below 2^32
  const LinkWindow window = LinkWindow::ClosingAt(5000);
  EXPECT_EQ(5000u, window.Left());
  line.SleepMs(4999);
  EXPECT_EQ(1u, window.Left());
  EXPECT_FALSE(window.Closed());
  line.SleepMs(1);
  EXPECT_TRUE(window.Closed());
  EXPECT_EQ(0u, window.Left());
}

TEST(TimedRead, ClosedPortWaitsOutTheWindowInsteadOfSpinning) {
  ScriptedLine line;
  CSerialA port;
  uint8_t b = 0;
  EXPECT_EQ(0, port.ReadWithin(&b, 1, LinkWindow::ClosingAt(300)));
  EXPECT_EQ(300u, line.Elapsed());
}

}  // namespace
