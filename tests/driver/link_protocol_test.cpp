// The printer link on the wire: framing, sequence, answers, resends, pings,
// status packets and time-outs, against a scripted printer on a pty.
#include <gtest/gtest.h>
#include <termios.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "fp_result.h"
#include "link_sim.h"
#include "lumo_fp.h"

namespace {

class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.ok());
    g_sequence = 0;
    ASSERT_EQ(fp.OpenPort(line.Path(), 115200), FP_OK);
  }

  // The first frame of the run for cmd, with its two pings before it.
  Bytes PingsAndFrame(uint8_t cmd, const Bytes& data = {}) {
    return Cat({kPingPresent, kPingReady, RequestFrame(0x21, cmd, data)});
  }

  ScriptedLine line;
  CLumoFP fp;
};

TEST_F(Link, FirstStatusRequestOfARunIsTheWorkedExample) {
  line.Now(kPingsOk);
  EXPECT_EQ(fp.SendCommand(0x20, false, nullptr, 0), FP_OK);
  EXPECT_EQ(Hex(line.HostBytes(11)), "03 04 03 05 02 23 21 20 32 32 0a");
  EXPECT_EQ(fp.m_busy, 1) << "a command sent without waiting keeps the lock";

  line.Now(DataAnswer(0x21, 0x20, "ABC"));
  uint8_t data[kMaxAnswerData] = {};
  uint8_t len = 0;
  EXPECT_EQ(fp.ReadAnswer(data, &len), FP_OK);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), "ABC");
  EXPECT_EQ(fp.m_busy, 0);
}

TEST_F(Link, FramesCarryLengthChecksumAndLineFeed) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{34}, size_t{200}, size_t{219}}) {
    SCOPED_TRACE(n);
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>('a' + i % 26);
    line.ForgetHost();
    fp.m_busy = 0;
    uint8_t seq = NextSeq(g_sequence);
    ASSERT_EQ(fp.SendCommand('X', false, data.data(), n), FP_OK);
    Bytes expect = RequestFrame(seq, 'X', data);
    EXPECT_EQ(line.HostBytes(expect.size()), expect);
    EXPECT_EQ(fp.m_txLength, static_cast<int>(n + 7));
    uint8_t copy[kFrameSize];
    ASSERT_EQ(fp.CopyLastRequest(copy), static_cast<int>(n + 7));
    EXPECT_EQ(Bytes(copy, copy + n + 7), expect);
  }
  EXPECT_EQ(fp.m_txFrame[1], 0xFE) << "219 data bytes give the largest LEN";
}

TEST_F(Link, MoreThan219DataBytesAreRefusedAndNothingIsSent) {
  Bytes data(300, 'a');
  for (size_t n : {size_t{220}, size_t{223}, size_t{224}, size_t{256 + 10}}) {
    SCOPED_TRACE(n);
    line.Now(kPingsOk);
    EXPECT_EQ(fp.SendCommand('0', true, data.data(), n), FP_ERR_INPUT);
    EXPECT_EQ(g_sequence, 0);
    EXPECT_EQ(fp.m_busy, 0);
    EXPECT_EQ(fp.m_txLength, 0);
  }
  EXPECT_TRUE(line.HostBytes().empty()) << Hex(line.HostBytes());
}

TEST_F(Link, NullDataIsSentAsZeroBytes) {
  ASSERT_EQ(fp.SendCommand('X', false, nullptr, 3), FP_OK);
  Bytes expect = RequestFrame(0x21, 'X', {0, 0, 0});
  EXPECT_EQ(line.HostBytes(expect.size()), expect);
}

TEST_F(Link, SequenceStepsThroughAll223ValuesAndSurvivesReopen) {
  std::vector<uint8_t> seen;
  for (int i = 0; i < 224; ++i) {
    fp.m_busy = 0;
    ASSERT_EQ(fp.SendCommand('X', false, nullptr, 0), FP_OK);
    seen.push_back(fp.m_txFrame[2]);
  }
  EXPECT_EQ(Hex(Bytes(seen.begin(), seen.begin() + 9)), "21 42 63 84 a5 c6 e7 29 4a");
  std::set<uint8_t> distinct(seen.begin(), seen.begin() + 223);
  EXPECT_EQ(distinct.size(), 223u);
  EXPECT_EQ(*distinct.begin(), 0x20);
  EXPECT_EQ(*distinct.rbegin(), 0xFE);
  EXPECT_EQ(seen[223], seen[0]) << "the cycle starts again after 223 frames";

  uint8_t last = g_sequence;
  fp.m_busy = 0;
  ASSERT_EQ(fp.ClosePort(), FP_OK);
  ASSERT_EQ(fp.OpenPort(line.Path(), 9600), FP_OK);
  ASSERT_EQ(fp.SendCommand('X', false, nullptr, 0), FP_OK);
  EXPECT_EQ(fp.m_txFrame[2], NextSeq(last));
}

struct StatusCase {
  uint8_t s1, s2;
  int status;
};

TEST_F(Link, ShortAnswerStatusCharactersDecode) {
  const StatusCase cases[] = {
      {'0', '0', 0x00}, {'4', '1', 0x41}, {'1', '0', 0x10}, {'A', '0', 0xA0},
      {':', '0', 0xA0}, {'?', '?', 0xFF}, {'F', 'F', 0xF6}, {'B', '3', 0xB3},
      {'1', 'A', 0x11}, {'9', '9', 0x99},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE((std::string{static_cast<char>(c.s1), static_cast<char>(c.s2)}));
    line.Now(Cat({kPingsOk, ShortAnswer(c.s1, c.s2, 0x5A)}));
    EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), c.status);
    EXPECT_EQ(fp.m_lastStatus, c.status);
    EXPECT_EQ(fp.m_busy, 0);
    EXPECT_EQ(fp.m_rxLength, 7);
  }
}

struct FaultCase {
  const char* name;
  Bytes answer;  // what the printer sends after the pings
  FpResult result;
  int rxLength;  // -1: not checked
};

TEST_F(Link, AnswerFaultsGiveTheirResult) {
  Bytes badSum = ShortAnswer('0', '0');
  badSum[5] ^= 1;
  Bytes noLf = ShortAnswer('0', '0');
  noLf[6] = 0x0D;
  Bytes dataBadSum = DataAnswer(0x21, '0', "12;34");
  dataBadSum[dataBadSum.size() - 3] ^= 1;
  Bytes longNoLf = Cat({{0x02}, Bytes(300, 'z')});
  const FaultCase cases[] = {
      {"good short answer", ShortAnswer('0', '0'), FP_OK, 7},
      {"noise before the answer is skipped", Cat({{0x41, 0x00, 0x7F}, ShortAnswer('0', '0')}),
       FP_OK, 7},
      {"short answer checksum", badSum, FP_ERR_CHECKSUM, 7},
      {"short answer without line feed", noLf, FP_ERR_SHORT_ANSWER, 7},
      {"data answer checksum", dataBadSum, FP_ERR_CHECKSUM, -1},
      {"data answer of another frame", DataAnswer(0x42, '0', "12;34"), FP_ERR_BLOCK_NUMBER, -1},
      {"data answer without line feed", longNoLf, FP_ERR_ANSWER_CONTENT, kFrameSize},
      {"line feed before the seventh byte", {0x02, 0x23, 0x21, 0x0A}, FP_ERR_ANSWER_CONTENT, 4},
      {"line feed as sixth byte", {0x02, 0x23, 0x21, 0x30, 0x30, 0x0A}, FP_ERR_ANSWER_CONTENT, 6},
      {"incompatible device", {0x03}, FP_ERR_INCOMPATIBLE, -1},
      {"short answer cut off", {0x06, 0x20, 0x30}, FP_ERR_TIMEOUT, 3},
      {"data answer cut off", {0x02, 0x24, 0x21, 0x30, 0x31}, FP_ERR_TIMEOUT, 5},
      {"noise then silence", {0x41, 0x42, 0x43}, FP_ERR_TIMEOUT, 1},
      {"silence", {}, FP_ERR_TIMEOUT, 0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_sequence = 0;
    line.Now(kPingsOk);
    if (!c.answer.empty()) line.Now(c.answer);
    EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), c.result);
    EXPECT_EQ(fp.m_busy, 0);
    if (c.rxLength >= 0) {
      EXPECT_EQ(fp.m_rxLength, c.rxLength);
    }
    EXPECT_LE(fp.m_rxLength, kFrameSize);
    char dump[kHexDumpTextSize];
    fp.DumpLastAnswer(dump, sizeof dump);
    EXPECT_LT(strlen(dump), sizeof dump);
    // Whatever is left over must not confuse the next case.
    fp.m_serial.FlushInput();
  }
}

TEST_F(Link, DataAnswerDataReachesTheCallerAndClearsTheStatus) {
  line.Now(Cat({kPingsOk, ShortAnswer('4', '1')}));
  ASSERT_EQ(fp.SendCommand('0', true, nullptr, 0), 0x41);
  std::string data248(248, 'd');
  line.Now(Cat({kPingsOk, DataAnswer(0x42, 'a', data248)}));
  ASSERT_EQ(fp.SendCommand('a', false, nullptr, 0), FP_OK);
  uint8_t data[kMaxAnswerData] = {};
  uint8_t len = 0;
  EXPECT_EQ(fp.ReadAnswer(data, &len), FP_OK);
  EXPECT_EQ(len, 248);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), data248);
  EXPECT_EQ(fp.m_lastStatus, 0);
  EXPECT_EQ(fp.m_rxLength, 255);
}

TEST_F(Link, ShortAnswerToADataCommandWritesNeitherBufferNorLength) {
  line.Now(Cat({kPingsOk, ShortAnswer('0', '4')}));
  ASSERT_EQ(fp.SendCommand('a', false, nullptr, 0), FP_OK);
  uint8_t data[kMaxAnswerData];
  memset(data, 0xAA, sizeof data);
  uint8_t len = 99;
  EXPECT_EQ(fp.ReadAnswer(data, &len), 0x04);
  EXPECT_EQ(len, 99);
  EXPECT_EQ(data[0], 0xAA);
}

TEST_F(Link, WaitingCommandVerifiesADataAnswerAndDropsItsData) {
  line.Now(Cat({kPingsOk, DataAnswer(0x21, 'a', "1;2;3")}));
  EXPECT_EQ(fp.SendCommand('a', true, nullptr, 0), FP_OK);
  EXPECT_EQ(fp.m_busy, 0);
}

TEST_F(Link, AnswerMayTakeUpTo3000Ms) {
  struct {
    uint32_t at;
    FpResult result;
  } cases[] = {{0, FP_OK}, {2990, FP_OK}, {3000, FP_OK}, {3020, FP_ERR_TIMEOUT}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.at);
    g_sequence = 0;
    fp.m_serial.FlushInput();
    line.Now(kPingsOk);
    uint32_t t0 = line.Elapsed();
    line.At(t0 + c.at, ShortAnswer('0', '0'));
    EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), c.result);
    if (c.result == FP_ERR_TIMEOUT) {
      EXPECT_GE(line.Elapsed() - t0, 3000u);
      EXPECT_LE(line.Elapsed() - t0, 3020u);
    }
    line.HostBytes();
    fp.m_serial.FlushInput();
  }
}

struct ResendCase {
  uint8_t refusal;
  int refusals;
  FpResult result;
};

TEST_F(Link, RefusedFramesAreResentUnchangedAfterAPause) {
  const ResendCase cases[] = {
      {0x15, 1, FP_OK},  {0x15, 3, FP_OK},  {0x15, 4, FP_ERR_NAK},
      {0x0E, 1, FP_OK},  {0x0E, 3, FP_OK},  {0x0E, 4, FP_ERR_CANNOT_COMPLETE},
  };
  for (const ResendCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.refusal) + " x" + std::to_string(c.refusals));
    g_sequence = 0;
    line.ForgetHost();
    size_t sleepsBefore = line.Sleeps().size();
    line.Now(Cat({kPingsOk, Bytes(c.refusals, c.refusal), ShortAnswer('0', '0')}));
    EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), c.result);
    int sends = c.refusals < 4 ? c.refusals + 1 : 4;
    Bytes frame = RequestFrame(0x21, '0');
    Bytes expect = Cat({kPingPresent, kPingReady, Repeat(frame, sends)});
    EXPECT_EQ(Hex(line.HostBytes(expect.size())), Hex(expect));
    std::vector<unsigned> sleeps(line.Sleeps().begin() + sleepsBefore, line.Sleeps().end());
    EXPECT_EQ(sleeps, std::vector<unsigned>(sends - 1, 1000u));
    EXPECT_EQ(g_sequence, 0x21) << "a resend is not a new frame";
    fp.m_serial.FlushInput();
  }
}

TEST_F(Link, EveryResendGetsItsOwnFullAnswerTime) {
  line.Now(kPingsOk);
  line.At(2900, {0x15});                          // frame at 0 refused late
  line.At(2900 + 1000 + 2900, ShortAnswer('0', '0'));  // resend at 3900
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_OK);
}

TEST_F(Link, SilentPrinterCostsTenPresencePings) {
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_NOT_FOUND);
  EXPECT_EQ(Hex(line.HostBytes(20)), Hex(Repeat(kPingPresent, 10)));
  EXPECT_GE(line.Elapsed(), 2000u);
  EXPECT_LT(line.Elapsed(), 2050u);
  EXPECT_EQ(g_sequence, 0);
}

TEST_F(Link, PresentButNotReadyCostsTwentyReadyPings) {
  line.Now(kPresent);
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_BUSY);
  EXPECT_EQ(Hex(line.HostBytes(42)), Hex(Cat({kPingPresent, Repeat(kPingReady, 20)})));
  EXPECT_GE(line.Elapsed(), 4000u);
  EXPECT_LT(line.Elapsed(), 4100u);
}

TEST_F(Link, PingRepliesOtherThanTheEchoStopTheFrame) {
  struct {
    Bytes replies;
    FpResult result;
    size_t pingBytes;
  } cases[] = {
      {{0x07}, FP_ERR_NOT_FOUND, 2},
      {{0x03}, FP_ERR_NOT_FOUND, 2},
      {{0x04, 0x07}, FP_ERR_BUSY, 4},
      {{0x04, 0x08}, FP_ERR_BUSY, 4},
      {{0x04, 0x03}, FP_ERR_BUSY, 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(Hex(c.replies));
    line.ForgetHost();
    line.Now(c.replies);
    EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), c.result);
    EXPECT_EQ(line.HostBytes(c.pingBytes).size(), c.pingBytes) << "no frame after a failed ping";
    EXPECT_EQ(fp.m_busy, 0);
  }
}

TEST_F(Link, PingReplyTable) {
  struct {
    const char* name;
    Bytes replies;
    int tries;
    FpResult result;
    int pings;
  } cases[] = {
      {"echo", {0x04}, 1, FP_OK, 1},
      {"wait, wait, echo with two tries", {0x09, 0x09, 0x04}, 2, FP_OK, 3},
      {"wait with one try", {0x09, 0x04}, 1, FP_ERR_NOT_FOUND, 1},
      {"wait counts as the first of two tries", {0x09}, 2, FP_ERR_NOT_FOUND, 2},
      {"wait restarts three tries", {0x09, 0x41}, 3, FP_ERR_NOT_FOUND, 3},
      {"incompatible", {0x03}, 5, FP_ERR_INCOMPATIBLE, 1},
      {"noise then echo in the same window", {0x41, 0x06, 0x04}, 1, FP_OK, 1},
      {"status packet then echo", {0x1D, 0x81, 0x82, 0x83, 0x84, 0x04}, 1, FP_OK, 1},
      {"silence", {}, 3, FP_ERR_NOT_FOUND, 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    line.ForgetHost();
    fp.m_serial.FlushInput();
    if (!c.replies.empty()) line.Now(c.replies);
    EXPECT_EQ(fp.PingPresent(fp.m_serial, c.tries), c.result);
    EXPECT_EQ(Hex(line.HostBytes(2 * c.pings)), Hex(Repeat(kPingPresent, c.pings)));
  }
}

TEST_F(Link, PingRepliesSetTheFlagsForReadyPings) {
  line.Now({0x07});
  EXPECT_EQ(fp.PingReady(fp.m_serial, 3), FP_ERR_BUSY);
  EXPECT_EQ(fp.m_serial.m_seen07, 1);
  line.Now({0x08});
  EXPECT_EQ(fp.PingReady(fp.m_serial, 3), FP_ERR_BUSY);
  EXPECT_EQ(fp.m_serial.m_seen07, 0) << "each ready ping starts with clear flags";
  EXPECT_EQ(fp.m_serial.m_seen08, 1);
}

TEST_F(Link, APrinterThatKeepsSayingWaitIsGivenUpOnAfter30s) {
  line.Every(5, 10, 40000, {0x09});
  EXPECT_EQ(fp.PingReady(fp.m_serial, 20), FP_ERR_BUSY);
  EXPECT_GE(line.Elapsed(), 30000u);
  EXPECT_LE(line.Elapsed(), 30300u);
}

TEST_F(Link, CommandXIsSentWithoutPings) {
  line.Now(ShortAnswer('0', '0'));
  EXPECT_EQ(fp.SendCommand('X', true, nullptr, 0), FP_OK);
  EXPECT_EQ(Hex(line.HostBytes(7)), Hex(RequestFrame(0x21, 'X')));
}

// A status packet cut short (a lone 0x1D, one that lost status bytes) ends
// at the first byte no status byte can be, and that byte is the answer's or
// the ping's: each goes as if no packet had come. A whole packet that comes
// a byte at a time is kept whole, and taken once.
TEST_F(Link, AStatusPacketCostsNothingButItselfWholeOrCutShort) {
  const Bytes packets[] = {{0x1D},
                           {0x1D, 0x80},
                           {0x1D, 0x80, 0x81},
                           {0x1D, 0x80, 0x81, 0x82},
                           {0x1D, 0x80, 0x81, 0x82, 0x83}};
  enum Before { kShortAnswer, kDataAnswer, kReadyPing };
  for (const Bytes& packet : packets) {
    for (const Before before : {kShortAnswer, kDataAnswer, kReadyPing}) {
      SCOPED_TRACE(Hex(packet) + " before " + std::to_string(before));
      g_sequence = 0;
      fp.m_serial.m_statusLen = 0;
      line.ForgetHost();
      if (before != kReadyPing) line.Now(kPingsOk);
      const uint32_t t0 = line.Elapsed();
      for (size_t i = 0; i < packet.size(); ++i)
        line.At(t0 + 5 + static_cast<uint32_t>(i), {packet[i]});
      const uint32_t replyAt = t0 + 20;
      uint8_t data[kMaxAnswerData] = {};
      uint8_t len = 0;
      switch (before) {
        case kShortAnswer:
          line.At(replyAt, ShortAnswer('0', '2'));
          EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), 0x02);
          EXPECT_EQ(Hex(line.HostBytes()), Hex(Cat({kPingPresent, kPingReady, RequestFrame(0x21, '0')})));
          break;
        case kDataAnswer:
          line.At(replyAt, DataAnswer(0x21, 0x20, "ABC"));
          ASSERT_EQ(fp.SendCommand(0x20, false, nullptr, 0), FP_OK);
          EXPECT_EQ(fp.ReadAnswer(data, &len), FP_OK);
          EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), "ABC");
          EXPECT_EQ(Hex(line.HostBytes()), Hex(Cat({kPingPresent, kPingReady, RequestFrame(0x21, 0x20)})));
          break;
        case kReadyPing:
          line.At(replyAt, kReady);
          EXPECT_EQ(fp.PingReady(fp.m_serial, 1), FP_OK);
          EXPECT_EQ(Hex(line.HostBytes()), Hex(kPingReady));
          break;
      }
      EXPECT_EQ(line.Elapsed(), replyAt) << "taken the moment it came";
      EXPECT_EQ(fp.m_serial.m_statusLen, static_cast<int>(packet.size()));
      EXPECT_EQ(0, line.Unread() + fp.m_serial.Pending());
      uint8_t status[4] = {};
      if (packet.size() == CSerialA::kStatusPacketSize) {
        EXPECT_EQ(fp.ReadStatusPacket(status), FP_OK);
        EXPECT_EQ(Hex(Bytes(status, status + 4)), "80 81 82 83");
      }
      EXPECT_EQ(fp.ReadStatusPacket(status), FP_ERR_TIMEOUT) << "none kept, nothing on the port";
    }
  }
}

// A status packet written together with a reply: the bytes that came with
// its 0x1D are its four status bytes whatever their values, kept whole for
// the caller, and the reply after them goes as if no packet had come: the
// request is sent once and gets its own result.
TEST_F(Link, AStatusPacketThatComesWholeIsKeptWholeWhateverItsBytes) {
  const uint8_t values[] = {0x00, 0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0E, 0x15, 0x1D};
  enum Before { kShortAnswer, kDataAnswer, kReadyPing };
  for (const uint8_t value : values) {
    for (size_t place = 1; place < CSerialA::kStatusPacketSize; ++place) {
      for (const Before before : {kShortAnswer, kDataAnswer, kReadyPing}) {
        Bytes packet = {0x1D, 0x80, 0x81, 0x82, 0x83};
        packet[place] = value;
        SCOPED_TRACE(Hex(packet) + " before " + std::to_string(before));
        g_sequence = 0;
        fp.m_serial.m_statusLen = 0;
        line.ForgetHost();
        if (before != kReadyPing) line.Now(kPingsOk);
        const uint32_t replyAt = line.Elapsed() + 5;
        uint8_t data[kMaxAnswerData] = {};
        uint8_t len = 0;
        switch (before) {
          case kShortAnswer: {
            line.At(replyAt, Cat({packet, ShortAnswer('0', '2')}));
            EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), 0x02);
            const Bytes sent = PingsAndFrame('0');
            EXPECT_EQ(Hex(line.HostBytes(sent.size())), Hex(sent));
            break;
          }
          case kDataAnswer: {
            line.At(replyAt, Cat({packet, DataAnswer(0x21, 0x20, "ABC")}));
            ASSERT_EQ(fp.SendCommand(0x20, false, nullptr, 0), FP_OK);
            EXPECT_EQ(fp.ReadAnswer(data, &len), FP_OK);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), "ABC");
            const Bytes sent = PingsAndFrame(0x20);
            EXPECT_EQ(Hex(line.HostBytes(sent.size())), Hex(sent));
            break;
          }
          case kReadyPing:
            line.At(replyAt, Cat({packet, kReady}));
            EXPECT_EQ(fp.PingReady(fp.m_serial, 1), FP_OK);
            EXPECT_EQ(Hex(line.HostBytes(2)), Hex(kPingReady));
            break;
        }
        EXPECT_EQ(line.Elapsed(), replyAt) << "taken the moment it came";
        EXPECT_EQ(0, line.Unread() + fp.m_serial.Pending());
        uint8_t status[4] = {};
        EXPECT_EQ(fp.ReadStatusPacket(status), FP_OK);
        EXPECT_EQ(Hex(Bytes(status, status + 4)), Hex(Bytes(packet.begin() + 1, packet.end())));
        fp.m_serial.FlushInput();
      }
    }
  }
}

TEST_F(Link, StatusPacketsKeepComingButTheAnswerTimeStillEnds) {
  line.Now(kPingsOk);
  line.Every(1, 50, 20000, {0x1D});
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_TIMEOUT);
  EXPECT_GE(line.Elapsed(), 3000u);
  EXPECT_LE(line.Elapsed(), 3100u);
}

TEST_F(Link, StatusPacketReadFromThePort) {
  struct {
    const char* name;
    std::vector<std::pair<uint32_t, Bytes>> script;
    FpResult result;
    int left;  // bytes that stay for the next read
  } cases[] = {
      {"whole packet", {{0, {0x1D, 0x81, 0x82, 0x83, 0x84}}}, FP_OK, 0},
      {"packet in two pieces", {{0, {0x1D, 0x81}}, {40, {0x82, 0x83, 0x84}}}, FP_OK, 0},
      {"not a packet", {{0, {0x41, 0x81, 0x82, 0x83, 0x84}}}, FP_ERR_NO_STATUS_PACKET, 4},
      {"nothing waiting", {}, FP_ERR_TIMEOUT, 0},
      {"packet never completes", {{0, {0x1D, 0x81}}}, FP_ERR_TIMEOUT, 0},
      {"packet cut short by a reply", {{0, {0x1D, 0x81}}, {40, {0x04}}}, FP_ERR_TIMEOUT, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp.m_serial.FlushInput();
    uint32_t t0 = line.Elapsed();
    for (auto& s : c.script) line.At(t0 + s.first, s.second);
    line.TickMs();  // the first piece is on the line when the read starts
    uint8_t status[4] = {};
    EXPECT_EQ(fp.ReadStatusPacket(status), c.result);
    if (c.result == FP_OK) {
      EXPECT_EQ(Hex(Bytes(status, status + 4)), "81 82 83 84");
    }
    EXPECT_EQ(fp.m_busy, 0);
    line.TickMs();
    EXPECT_EQ(c.left, line.Unread() + fp.m_serial.Pending());
  }
}

TEST_F(Link, HeldBusyLockEndsAfterSevenSteps) {
  fp.m_busy = 1;
  line.Now(Cat({kPingsOk, ShortAnswer('0', '0')}));
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_BUSY);
  EXPECT_EQ(line.Sleeps(), std::vector<unsigned>(7, 100u));
  EXPECT_TRUE(line.HostBytes().empty());

  uint8_t status[4];
  EXPECT_EQ(fp.ReadStatusPacket(status), FP_ERR_TIMEOUT);
  EXPECT_EQ(fp.WaitReady(60000), FP_ERR_BUSY_TOO_LONG);
  EXPECT_EQ(line.Sleeps().size(), 21u);
  EXPECT_TRUE(line.HostBytes().empty());
  EXPECT_EQ(fp.m_busy, 1) << "the holder still owns it";
}

TEST_F(Link, ReadingTheAnswerReleasesTheLockWhateverItsResult) {
  line.Now(kPingsOk);
  ASSERT_EQ(fp.SendCommand('a', false, nullptr, 0), FP_OK);
  EXPECT_EQ(fp.m_busy, 1);
  EXPECT_EQ(fp.ReadAnswer(nullptr, nullptr), FP_ERR_TIMEOUT);
  EXPECT_EQ(fp.m_busy, 0);
}

TEST_F(Link, WaitReadyReadsThePingReplies) {
  struct {
    const char* name;
    std::vector<std::pair<uint32_t, Bytes>> script;
    unsigned timeout;
    FpResult result;
  } cases[] = {
      {"ready", {{0, kReady}}, 1000, FP_OK},
      {"paper out", {{0, {0x07}}}, 1000, FP_STATE_PAPER_OUT << 4},
      {"0x08 counts as ready", {{0, {0x08}}}, 1000, FP_OK},
      {"incompatible", {{0, {0x03}}}, 1000, FP_ERR_INCOMPATIBLE},
      {"ready after a while", {{700, kReady}}, 1000, FP_OK},
      {"busy past the time-out", {{1050, kPresent}}, 1000, FP_ERR_BUSY_TOO_LONG},
      {"gone", {}, 1000, FP_ERR_NOT_FOUND},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp.m_serial.FlushInput();
    uint32_t t0 = line.Elapsed();
    for (auto& s : c.script) line.At(t0 + s.first, s.second);
    EXPECT_EQ(fp.WaitReady(c.timeout), c.result);
    EXPECT_EQ(fp.m_busy, 0);
  }
}

TEST_F(Link, WaitAfterReport) {
  line.Now(kPingsOk);
  EXPECT_EQ(fp.WaitAfterReport(fp.m_serial, 5000), FP_OK);
  fp.m_serial.FlushInput();
  EXPECT_EQ(fp.WaitAfterReport(fp.m_serial, 5000), FP_ERR_NOT_FOUND);
  // Present every cycle, never ready: 269 once the time is up.
  line.Every(line.Elapsed(), 100, line.Elapsed() + 60000, kPresent);
  uint32_t t0 = line.Elapsed();
  EXPECT_EQ(fp.WaitAfterReport(fp.m_serial, 5000), FP_ERR_BUSY_TOO_LONG);
  EXPECT_GT(line.Elapsed() - t0, 5000u);
}

// A line whose input is flushed once under a wait that said bytes came,
// at or after flushAt ms, with the printer's next byte in by the next look.
class FlushedUnderAWait : public ScriptedLine {
 public:
  bool WaitReadable(int fd, unsigned ms) override {
    if (flushed && !nextIn) {
      nextIn = true;
      ms = 1000;
    }
    const bool ready = ScriptedLine::WaitReadable(fd, ms);
    if (ready && !flushed && Elapsed() >= flushAt) {
      tcflush(fd, TCIFLUSH);
      flushed = true;
    }
    return ready;
  }
  uint32_t flushAt = UINT32_MAX;
  bool flushed = false;
  bool nextIn = false;
};

// A live port set to VMIN 0 reads nothing when its input was flushed under
// the wait, and says it has input again as soon as the next byte comes: it
// is no hang-up, and every answer after it is taken.
TEST(LivePort, AnInputFlushedAsBytesArriveLosesNoAnswer) {
  FlushedUnderAWait line;
  ASSERT_TRUE(line.ok());
  g_sequence = 0;
  CLumoFP fp;
  ASSERT_EQ(fp.OpenPort(line.Path(), 115200), FP_OK);
  struct termios t;
  ASSERT_EQ(0, tcgetattr(fp.m_serial.m_fd, &t));
  cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ASSERT_EQ(0, tcsetattr(fp.m_serial.m_fd, TCSANOW, &t));
  // Each reply a byte each millisecond; before the first a stray byte that
  // the flush drops.
  auto byteByByte = [&line](uint32_t from, const Bytes& reply) {
    for (size_t i = 0; i < reply.size(); ++i)
      line.At(from + static_cast<uint32_t>(i), {reply[i]});
  };
  const uint32_t t0 = line.Elapsed();
  line.Now(kPingsOk);
  line.At(t0 + 5, {0x7F});
  line.flushAt = t0 + 5;
  byteByByte(t0 + 10, ShortAnswer('0', '0'));
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_OK);
  EXPECT_TRUE(line.flushed);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    byteByByte(line.Elapsed(), kPingsOk);
    ASSERT_EQ(fp.SendCommand(0x20, false, nullptr, 0), FP_OK);
    const std::string text = "answer " + std::to_string(i);
    byteByByte(line.Elapsed() + 2, DataAnswer(g_sequence, 0x20, text));
    uint8_t data[kMaxAnswerData] = {};
    uint8_t len = 0;
    EXPECT_EQ(fp.ReadAnswer(data, &len), FP_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), text);
  }
  EXPECT_FALSE(fp.m_serial.HungUp());
}

TEST_F(Link, ClosedPortTimesOutInsteadOfSpinning) {
  ASSERT_EQ(fp.ClosePort(), FP_OK);
  EXPECT_EQ(fp.SendCommand('X', true, nullptr, 0), FP_ERR_TIMEOUT);
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_NOT_FOUND);
}

}  // namespace
