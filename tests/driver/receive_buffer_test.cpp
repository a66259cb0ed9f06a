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

// A paced line at 9600 baud: the answer's bytes come in 16-byte FIFO pieces,
// each once its last byte is in. The line is also the clock of the driver's
// short sleeps, and counts how often the driver woke for the port.
class PacedLine : public ScriptedLine {
 public:
  static constexpr double kByteMs = 10.0 * 1000 / 9600;
  static constexpr size_t kPiece = 16;

  bool WaitReadable(int fd, unsigned ms) override {
    ++waits;
    return ScriptedLine::WaitReadable(fd, ms);
  }
  void SleepUs(unsigned us) override {
    ++naps;
    // Whole milliseconds, rounded down, as the schedule is kept in them.
    SleepMs(us / 1000);
  }
  // bytes sent from ms on, at the line's pace, in FIFO pieces.
  void Paced(uint32_t ms, const Bytes& bytes) {
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
      const size_t end = std::min(bytes.size(), at + kPiece);
      At(ms + static_cast<uint32_t>(end * kByteMs + 0.999),
         Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end)));
    }
  }
  // Sets the port's speed as the serial set-up script would.
  bool SetSpeed() {
    const int fd = open(Path(), O_RDWR | O_NOCTTY);
    termios t{};
    const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0 && cfsetispeed(&t, B9600) == 0 &&
                    cfsetospeed(&t, B9600) == 0 && tcsetattr(fd, TCSANOW, &t) == 0;
    if (fd >= 0) close(fd);
    return ok;
  }
  int waits = 0;
  int naps = 0;
};

class GatheredRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.ok());
    ASSERT_TRUE(line.SetSpeed());
    g_sequence = 0;
    ASSERT_EQ(FP_OK, fp.OpenPort(line.Path(), 9600));
  }
  PacedLine line;
  CLumoFP fp;
};

// Thirteen FIFO pieces are taken in about three wake-ups, none of them after
// the answer's last byte came; a frame that stops short still ends at the
// answer time-out, not later.
TEST_F(GatheredRead, AnAnswerOnItsWayIsTakenInFewWakeUpsAndOnTime) {
  const struct {
    const char* what;
    size_t size;  // of the answer
    size_t sent;  // bytes of it the printer sends
    FpResult result;
  } cases[] = {
      {"200 bytes", 200, 200, FP_OK},
      // The sleep ends just before the tenth piece comes: the piece and the
      // tail are still to come.
      {"163 bytes", 163, 163, FP_OK},
      {"line stops after 40 bytes", 200, 40, FP_ERR_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    line.Now(kPingsOk);
    ASSERT_EQ(FP_OK, fp.SendCommand(0x20, false, nullptr, 0));
    const std::string text(c.size - 7, 'q');
    const Bytes answer = DataAnswer(g_sequence, 0x20, text);
    const uint32_t start = line.Elapsed();
    line.Paced(start + 5, Bytes(answer.begin(), answer.begin() + static_cast<long>(c.sent)));
    const uint32_t last = start + 5 + static_cast<uint32_t>(c.sent * PacedLine::kByteMs + 0.999);
    line.waits = line.naps = 0;
    uint8_t data[kMaxAnswerData] = {};
    uint8_t len = 0;
    EXPECT_EQ(c.result, fp.ReadAnswer(data, &len));
    if (c.result == FP_OK) {
      EXPECT_EQ(text, std::string(reinterpret_cast<char*>(data), len));
      EXPECT_EQ(last, line.Elapsed()) << "the answer was taken late";
      EXPECT_LE(line.waits + line.naps, 4);
      EXPECT_GE(line.naps, 1);
    } else {
      EXPECT_GE(line.Elapsed() - start, g_answerTimeoutMs);
      EXPECT_LE(line.Elapsed() - start, g_answerTimeoutMs + 10);
    }
    fp.m_busy = 0;
    fp.m_serial.FlushInput();
  }
}

// A stream that flows is taken in stretches of many FIFO pieces, and its end
// line at most a stretch's line time after it came.
TEST_F(GatheredRead, AFlowingStreamIsTakenInStretches) {
  test_support::ScratchDir dir{"gathered_read_"};
  std::string file;
  const Bytes stream =
      Cat({StreamLines(30, "the journal, paced", &file), {0x02, 0x24, 0x21, '@', '3', '3', 0x0A}});
  const size_t pieces = (stream.size() + PacedLine::kPiece - 1) / PacedLine::kPiece;
  line.Now(Cat({kPingsOk, ShortAnswer('0', '0')}));
  const uint32_t start = line.Elapsed();
  line.Paced(start + 5, stream);
  const uint32_t last =
      start + 5 + static_cast<uint32_t>(stream.size() * PacedLine::kByteMs + 0.999);
  EXPECT_EQ(FP_OK, fp.ReadFramedStreamToFile((dir / "ej.txt").c_str()));
  EXPECT_EQ(file, test_support::ReadFile(dir / "ej.txt"));
  EXPECT_LE(line.waits + line.naps, static_cast<int>(pieces / 4)) << pieces << " pieces";
  EXPECT_GE(line.Elapsed(), last);
  EXPECT_LE(line.Elapsed(), last + static_cast<uint32_t>(128 * PacedLine::kByteMs));
  // The end line's bytes after its '@' are left for the next read.
  EXPECT_EQ(3, line.Unread() + fp.m_serial.Pending());
}

// A stream that stops halfway through a line ends a time-out after its last
// byte, later by at most one stretch's line time, not by a sleep per wait.
TEST_F(GatheredRead, AStreamThatStopsEndsOneTimeOutAfterItsLastByte) {
  test_support::ScratchDir dir{"gathered_read_"};
  Bytes stream = StreamLines(10, "the stream");
  stream.resize(stream.size() - 10);
  line.Now(Cat({kPingsOk, ShortAnswer('0', '0')}));
  const uint32_t start = line.Elapsed();
  line.Paced(start + 5, stream);
  const uint32_t last =
      start + 5 + static_cast<uint32_t>(stream.size() * PacedLine::kByteMs + 0.999);
  EXPECT_EQ(FP_ERR_TIMEOUT, fp.ReadFramedStreamToFile((dir / "ej.txt").c_str()));
  EXPECT_GE(line.Elapsed() - last, g_answerTimeoutMs);
  EXPECT_LE(line.Elapsed() - last,
            g_answerTimeoutMs + static_cast<uint32_t>(128 * PacedLine::kByteMs));
}
