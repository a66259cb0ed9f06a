// The port's receive buffer: what one read took beyond a caller's need is
// handed out later in order, across a frame, a stream's end, a flush and a
// resend; the clock is asked only when a byte has to be waited for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fp_result.h"
#include "link_sim.h"
#include "lumo_fp.h"
#include "scratch_dir.h"

namespace {

// n lines of a framed 'u' stream, "line I of what"; file (when given) gets
// the text the driver writes for them.
Bytes StreamLines(int n, const std::string& what, std::string* file = nullptr) {
  Bytes stream;
  for (int i = 0; i < n; ++i) {
    const std::string text = "line " + std::to_string(i) + " of " + what;
    stream = Cat({stream, DataAnswer(0x21, 'u', text)});
    if (file) *file += text + "\r\n";
  }
  return stream;
}

// The scripted line, counting how often the driver reads its clock.
class CountingLine : public ScriptedLine {
 public:
  uint32_t TickMs() override {
    ++ticks;
    return ScriptedLine::TickMs();
  }
  int ticks = 0;
};

class ReceiveBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.ok());
    g_sequence = 0;
    ASSERT_EQ(FP_OK, fp.OpenPort(line.Path(), 115200));
  }
  // Bytes the printer sent that the driver has not taken yet.
  int Untaken() { return line.Unread() + fp.m_serial.Pending(); }
  // A status request sent and its data answer read; the clock readings
  // of the answer's read.
  std::string Exchange(FpResult* r, int* ticks) {
    *r = fp.SendCommand(0x20, false, nullptr, 0);
    if (*r != FP_OK) return "";
    uint8_t data[kMaxAnswerData] = {};
    uint8_t len = 0;
    const int before = line.ticks;
    *r = fp.ReadAnswer(data, &len);
    *ticks = line.ticks - before;
    return std::string(reinterpret_cast<char*>(data), len);
  }

  CountingLine line;
  CLumoFP fp;
};

TEST_F(ReceiveBuffer, TwoExchangesInOneBurstAreTakenInOrder) {
  const std::string first(200, 'a');
  const Bytes second = Cat({kPingsOk, DataAnswer(0x42, 0x20, "second")});
  line.Now(Cat({kPingsOk, DataAnswer(0x21, 0x20, first), second}));
  FpResult r = 0;
  int ticks = 0;
  EXPECT_EQ(first, Exchange(&r, &ticks));
  EXPECT_EQ(FP_OK, r);
  // The burst was taken off the line at once; its answer cost no clock
  // reading per byte.
  EXPECT_EQ(0, line.Unread());
  EXPECT_EQ(static_cast<int>(second.size()), fp.m_serial.Pending());
  EXPECT_LE(ticks, 3);
  EXPECT_EQ("second", Exchange(&r, &ticks));
  EXPECT_EQ(FP_OK, r);
  EXPECT_EQ(Cat({kPingPresent, kPingReady, RequestFrame(0x21, 0x20), kPingPresent, kPingReady,
                 RequestFrame(0x42, 0x20)}),
            line.HostBytes());
  EXPECT_EQ(0, Untaken());
}

TEST_F(ReceiveBuffer, WhatFollowsAStreamsEndIsTheNextReadsInOrder) {
  test_support::ScratchDir dir{"receive_buffer_"};
  std::string file;
  const Bytes stream = StreamLines(20, "the stream", &file);
  // The end line's last bytes, then the next command's pings and answer.
  line.Now(Cat({kPingsOk, ShortAnswer('0', '0'), stream, {0x02, 0x24, 0x21, '@', '3', '3', 0x0A},
                kPingsOk, DataAnswer(0x42, 0x20, "next")}));
  const int before = line.ticks;
  EXPECT_EQ(FP_OK, fp.ReadFramedStreamToFile((dir / "ej.txt").c_str()));
  EXPECT_LE(line.ticks - before, 10) << "the clock was read for bytes already received";
  EXPECT_EQ(file, test_support::ReadFile(dir / "ej.txt"));
  FpResult r = 0;
  int ticks = 0;
  EXPECT_EQ("next", Exchange(&r, &ticks));
  EXPECT_EQ(FP_OK, r);
  EXPECT_EQ(0, Untaken());
}

TEST_F(ReceiveBuffer, AFlushDropsWhatWasBufferedAndNothingAfterIt) {
  const struct {
    const char* what;
    Bytes burst;     // with the ping replies
    Bytes verdict;   // 10 ms after the text went out
    FpResult result;
  } cases[] = {
      {"an old refusal is dropped", {0x04, 0x05, 0x1D, '-'}, {}, FP_OK},
      {"a refusal after the flush counts", {0x04, 0x05, 'x', 'y'}, {0x1D, '-'}, FP_ERR_ANSWER_CONTENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    line.Now(c.burst);
    if (!c.verdict.empty()) line.At(line.Elapsed() + 10, c.verdict);
    EXPECT_EQ(c.result, fp.RawSendText("text"));
    EXPECT_EQ(0, Untaken());
  }
}

TEST_F(ReceiveBuffer, AResendTakesTheAnswerThatCameWithTheRefusal) {
  line.Now(Cat({kPingsOk, {0x15}, DataAnswer(0x21, 0x20, "after NAK"), kPingsOk}));
  FpResult r = 0;
  int ticks = 0;
  EXPECT_EQ("after NAK", Exchange(&r, &ticks));
  EXPECT_EQ(FP_OK, r);
  EXPECT_EQ(Cat({kPingPresent, kPingReady, RequestFrame(0x21, 0x20), RequestFrame(0x21, 0x20)}),
            line.HostBytes());
  EXPECT_EQ(2, fp.m_serial.Pending());
  EXPECT_EQ(FP_OK, fp.SendCommand(0x20, false, nullptr, 0));
  fp.m_busy = 0;
  EXPECT_EQ(0, Untaken());
}

}  // namespace
