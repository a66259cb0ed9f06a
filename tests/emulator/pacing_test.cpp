// A paced line: no answer byte reaches the host before the line could have
// carried it, and every answer's reply time is counted.
#include <gtest/gtest.h>

#include <chrono>

#include "fp_emulator.h"
#include "host_port.h"

using namespace fpemu_test;

namespace {

using Clock = std::chrono::steady_clock;

class PacingTest : public ::testing::TestWithParam<int> {};

TEST_P(PacingTest, NoByteArrivesBeforeItsLineTime) {
  const int baud = GetParam();
  const long long byteNs = 10000000000LL / baud;
  fpemu::Options o;
  o.baud = baud;
  fpemu::Emulator emu(o);
  ASSERT_TRUE(emu.Start());
  HostPort port(emu.Path());
  ASSERT_TRUE(port.ok());
  const Bytes request = Frame(0x21, 0x20, "");
  const Clock::time_point t0 = Clock::now();
  port.Write(request);
  // Byte by byte as they come, up to the answer's LF.
  Bytes answer;
  while (answer.empty() || answer.back() != 0x0A) {
    const Bytes piece = port.Read(1, 2000);
    ASSERT_FALSE(piece.empty()) << "answer stopped after " << answer.size() << " bytes";
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    answer.insert(answer.end(), piece.begin(), piece.end());
    EXPECT_GE(ns, static_cast<long long>(request.size() + answer.size()) * byteNs)
        << "byte " << answer.size() << " came early";
    ASSERT_LT(answer.size(), 300u);
  }
  EXPECT_EQ(answer[0], 0x02);
  EXPECT_EQ(answer[2], 0x21);
}

// As a UART with a 16-byte FIFO: each read that waits for the line gets
// whole FIFOs (more than one only when the reader came late), the rest last.
TEST_P(PacingTest, AnAnswerComesInFifoPieces) {
  fpemu::Options o;
  o.baud = GetParam();
  fpemu::Emulator emu(o);
  ASSERT_TRUE(emu.Start());
  HostPort port(emu.Path());
  ASSERT_TRUE(port.ok());
  port.Write(Frame(0x21, 'g', "01"));  // a department: about 80 bytes back
  std::vector<HostPort::Arrival> pieces;
  const Bytes answer = port.ReadToLf(&pieces);
  ASSERT_TRUE(!answer.empty() && answer.back() == 0x0A) << "stopped after " << answer.size() << " bytes";
  ASSERT_GT(answer.size(), 32u);
  for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(0u, pieces[i].bytes % 16) << "piece " << i;
  EXPECT_GE(pieces[0].bytes, 16u);
}

INSTANTIATE_TEST_SUITE_P(Baud, PacingTest, ::testing::Values(9600, 115200));

TEST(ReplyTimes, EveryAnswerIsCountedUntilTheRecordIsReset) {
  fpemu::Options o;
  o.baud = 115200;
  fpemu::Emulator emu(o);
  ASSERT_TRUE(emu.Start());
  HostPort port(emu.Path());
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(emu.GetReplyTimes().answers, 0u);
  port.Write({0x03, 0x04});
  ASSERT_EQ(port.Read(1), Bytes{0x04});
  port.Write({0x03, 0x05});
  ASSERT_EQ(port.Read(1), Bytes{0x05});
  // The printer takes at least this long over the status answer.
  const int slowMs = 30;
  fpemu::Fault slow{fpemu::FaultKind::Delay, 0x20};
  slow.delayMs = slowMs;
  emu.AddFault(slow);
  port.Write(Frame(0x21, 0x20, ""));
  ASSERT_FALSE(port.ReadAnswer(2000).empty());
  const fpemu::ReplyTimes r = emu.GetReplyTimes();
  EXPECT_EQ(r.answers, 3u);
  EXPECT_GE(r.maxNs, slowMs * 1000000LL);
  EXPECT_GE(r.totalNs, r.maxNs);
  emu.ResetRecord();
  EXPECT_EQ(emu.GetReplyTimes().answers, 0u);
  EXPECT_EQ(emu.GetReplyTimes().totalNs, 0);
  EXPECT_EQ(emu.GetReplyTimes().maxNs, 0);
}

}  // namespace
