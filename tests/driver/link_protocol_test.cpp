// The printer link on the wire: framing, sequence, answers, resends, pings,
// status packets and time-outs, against a scripted printer on a pty.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "fp_result.h"
#include "link_sim.h"
#include "lumo_fp.h"

namespace {

// Fixture for every test here: `line` plays the printer on a pty and `fp` is the driver opened on
// it, so bytes the test schedules on `line` are what `fp` reads and `line.HostBytes` returns what
// `fp` wrote.
class Link : public ::testing::Test {
 protected:
  // Resets the global g_sequence so each test's first frame carries 0x21, as in the worked
  // example. It then opens the pty at 115200, and a failed open stops the test before any `fp`
  // call.
  void SetUp() override {
    ASSERT_TRUE(line.ok());
    g_sequence = 0;
    ASSERT_EQ(fp.OpenPort(line.Path(), 115200), FP_OK);
  }

  // The first frame of the run for cmd, with its two pings before it.
  Bytes PingsAndFrame(uint8_t cmd, const Bytes& data = {}) {
    // Sequence 0x21 matches the first frame after SetUp's reset of g_sequence.
    return Cat({kPingPresent, kPingReady, RequestFrame(0x21, cmd, data)});
  }

  ScriptedLine line;
  CLumoFP fp;
};

TEST_F(Link, FirstStatusRequestOfARunIsTheWorkedExample) {
  line.Now(kPingsOk);
  EXPECT_EQ(fp.SendCommand(0x20, false, nullptr, 0), FP_OK);
  // The eleven host bytes are the present ping and the ready ping, two bytes each, then the
  // seven-byte frame: 0x02, LEN 0x23 for no data, sequence 0x21, command 0x20, two checksum bytes
  // and the 0x0A line feed.
  EXPECT_EQ(Hex(line.HostBytes(11)), "03 04 03 05 02 23 21 20 32 32 0a");
  EXPECT_EQ(fp.m_busy, 1) << "a command sent without waiting keeps the lock";

  line.Now(DataAnswer(0x21, 0x20, "ABC"));
  uint8_t data[kMaxAnswerData] = {};
  uint8_t len = 0;
  // ReadAnswer collects the answer to the command left pending by SendCommand with wait false, and
  // it gives the lock back.
  EXPECT_EQ(fp.ReadAnswer(data, &len), FP_OK);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), "ABC");
  EXPECT_EQ(fp.m_busy, 0);
}

TEST_F(Link, FramesCarryLengthChecksumAndLineFeed) {
  // Sizes run from empty to the 219-byte maximum. The last pass leaves m_txFrame holding the
  // 219-byte frame checked after the loop.
  for (size_t n : {size_t{0}, size_t{1}, size_t{34}, size_t{200}, size_t{219}}) {
    SCOPED_TRACE(n);
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>('a' + i % 26);
    line.ForgetHost();
    // Cleared each pass because SendCommand with wait false keeps the lock held.
    fp.m_busy = 0;
    // Computed before sending, because SendCommand advances g_sequence.
    uint8_t seq = NextSeq(g_sequence);
    ASSERT_EQ(fp.SendCommand('X', false, data.data(), n), FP_OK);
    Bytes expect = RequestFrame(seq, 'X', data);
    EXPECT_EQ(line.HostBytes(expect.size()), expect);
    // Frame size is the data plus seven framing bytes; for example, 34 data bytes give 41.
    EXPECT_EQ(fp.m_txLength, static_cast<int>(n + 7));
    uint8_t copy[kFrameSize];
    ASSERT_EQ(fp.CopyLastRequest(copy), static_cast<int>(n + 7));
    EXPECT_EQ(Bytes(copy, copy + n + 7), expect);
  }
  // LEN is 0x23 in the empty frame and 0x23 + 219 = 254 = 0xFE here.
  EXPECT_EQ(fp.m_txFrame[1], 0xFE) << "219 data bytes give the largest LEN";
}

TEST_F(Link, MoreThan219DataBytesAreRefusedAndNothingIsSent) {
  Bytes data(300, 'a');
  // 266 is above 255, so a size that does not fit in a byte is also refused.
  for (size_t n : {size_t{220}, size_t{223}, size_t{224}, size_t{256 + 10}}) {
    SCOPED_TRACE(n);
    // Ping replies are queued on every pass, yet the check after the loop finds no host bytes, so
    // the size is refused before any ping goes out.
    line.Now(kPingsOk);
    EXPECT_EQ(fp.SendCommand('0', true, data.data(), n), FP_ERR_INPUT);
    // A refused request advances no sequence, takes no lock and records no frame length.
    EXPECT_EQ(g_sequence, 0);
    EXPECT_EQ(fp.m_busy, 0);
    EXPECT_EQ(fp.m_txLength, 0);
  }
  EXPECT_TRUE(line.HostBytes().empty()) << Hex(line.HostBytes());
}

TEST_F(Link, NullDataIsSentAsZeroBytes) {
  // Command 'X' sends no pings (see CommandXIsSentWithoutPings), so nothing needs scheduling. The
  // null pointer with length 3 yields three zero data bytes.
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
  // Sequence values step by 0x21 and wrap within 0x20..0xFE, which is 223 values. For example,
  // 0xE7 + 0x21 = 0x108, and 0x108 - 223 = 0x29.
  EXPECT_EQ(Hex(Bytes(seen.begin(), seen.begin() + 9)), "21 42 63 84 a5 c6 e7 29 4a");
  // 223 is prime and 33 is not a multiple of it, so the first 223 frames use each value once.
  std::set<uint8_t> distinct(seen.begin(), seen.begin() + 223);
  EXPECT_EQ(distinct.size(), 223u);
  EXPECT_EQ(*distinct.begin(), 0x20);
  EXPECT_EQ(*distinct.rbegin(), 0xFE);
  EXPECT_EQ(seen[223], seen[0]) << "the cycle starts again after 223 frames";

  // g_sequence is global, not kept by the port, so closing and reopening at another baud rate
  // continues from the last value.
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
  // Pairs of status characters and the status each decodes to, including characters outside
  // '0'..'9'. The status is both SendCommand's return value and m_lastStatus.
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
    // A short answer is seven bytes long.
    EXPECT_EQ(fp.m_rxLength, 7);
  }
}

// One answer fault: the printer's bytes after the ping replies, the result SendCommand must give,
// and how many bytes the driver must have kept.
struct FaultCase {
  const char* name;
  Bytes answer;  // what the printer sends after the pings
  FpResult result;
  int rxLength;  // -1: not checked
};

TEST_F(Link, AnswerFaultsGiveTheirResult) {
  Bytes badSum = ShortAnswer('0', '0');
  // Flips the lowest bit of byte 5 so the checksum test fails while the length and line feed stay
  // right.
  badSum[5] ^= 1;
  Bytes noLf = ShortAnswer('0', '0');
  // Replaces the closing 0x0A with 0x0D while keeping the length at seven.
  noLf[6] = 0x0D;
  Bytes dataBadSum = DataAnswer(0x21, '0', "12;34");
  // Flips a bit in the byte third from the end of the data answer.
  dataBadSum[dataBadSum.size() - 3] ^= 1;
  // A 0x02 followed by 300 bytes and no line feed, more than kFrameSize. The read stops at the
  // buffer size, as the case's expected length shows.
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
    // Reset so every case's frame is 0x21 again; the block-number case sends 0x42 to differ from
    // it.
    g_sequence = 0;
    line.Now(kPingsOk);
    if (!c.answer.empty()) line.Now(c.answer);
    EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), c.result);
    EXPECT_EQ(fp.m_busy, 0);
    if (c.rxLength >= 0) {
      EXPECT_EQ(fp.m_rxLength, c.rxLength);
    }
    // Whatever the fault, m_rxLength never exceeds the receive buffer.
    EXPECT_LE(fp.m_rxLength, kFrameSize);
    char dump[kHexDumpTextSize];
    // The hex dump of the last answer must end inside its buffer, even after the 300-byte case.
    fp.DumpLastAnswer(dump, sizeof dump);
    EXPECT_LT(strlen(dump), sizeof dump);
    // Whatever is left over must not confuse the next case.
    fp.m_serial.FlushInput();
  }
}

TEST_F(Link, DataAnswerDataReachesTheCallerAndClearsTheStatus) {
  line.Now(Cat({kPingsOk, ShortAnswer('4', '1')}));
  // The short answer leaves status 0x41 in m_lastStatus, so the check further down shows the data
  // answer clearing it.
  ASSERT_EQ(fp.SendCommand('0', true, nullptr, 0), 0x41);
  std::string data248(248, 'd');
  // This is the second frame of the test, so its block number is 0x42, the step after 0x21.
  line.Now(Cat({kPingsOk, DataAnswer(0x42, 'a', data248)}));
  ASSERT_EQ(fp.SendCommand('a', false, nullptr, 0), FP_OK);
  uint8_t data[kMaxAnswerData] = {};
  uint8_t len = 0;
  EXPECT_EQ(fp.ReadAnswer(data, &len), FP_OK);
  EXPECT_EQ(len, 248);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), data248);
  EXPECT_EQ(fp.m_lastStatus, 0);
  // 255 = 248 data bytes + 7 framing bytes.
  EXPECT_EQ(fp.m_rxLength, 255);
}

TEST_F(Link, ShortAnswerToADataCommandWritesNeitherBufferNorLength) {
  line.Now(Cat({kPingsOk, ShortAnswer('0', '4')}));
  ASSERT_EQ(fp.SendCommand('a', false, nullptr, 0), FP_OK);
  uint8_t data[kMaxAnswerData];
  memset(data, 0xAA, sizeof data);
  uint8_t len = 99;
  // The short answer's status 0x04 is ReadAnswer's result, and data and len keep the 0xAA fill and
  // the 99.
  EXPECT_EQ(fp.ReadAnswer(data, &len), 0x04);
  EXPECT_EQ(len, 99);
  EXPECT_EQ(data[0], 0xAA);
}

TEST_F(Link, WaitingCommandVerifiesADataAnswerAndDropsItsData) {
  line.Now(Cat({kPingsOk, DataAnswer(0x21, 'a', "1;2;3")}));
  // With wait true, the data answer's framing is checked and its data is discarded, and the lock
  // is still released.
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
    // Drops any answer left from the previous case so it is not taken as this case's answer.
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

// How often the printer refuses with the given byte before answering, and the result SendCommand
// must return.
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
    // All refusals are queued at once, each one consumed by one send, with the short answer behind
    // them.
    line.Now(Cat({kPingsOk, Bytes(c.refusals, c.refusal), ShortAnswer('0', '0')}));
    EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), c.result);
    // At most four sends: three refusals still end in success on the fourth send. Four refusals
    // give 4 sends, 3 pauses and the refusal's error.
    int sends = c.refusals < 4 ? c.refusals + 1 : 4;
    Bytes frame = RequestFrame(0x21, '0');
    Bytes expect = Cat({kPingPresent, kPingReady, Repeat(frame, sends)});
    EXPECT_EQ(Hex(line.HostBytes(expect.size())), Hex(expect));
    std::vector<unsigned> sleeps(line.Sleeps().begin() + sleepsBefore, line.Sleeps().end());
    // A 1000 ms pause comes before each resend, so there is one pause fewer than sends.
    EXPECT_EQ(sleeps, std::vector<unsigned>(sends - 1, 1000u));
    // Resends reuse frame 0x21 without taking a new sequence value.
    EXPECT_EQ(g_sequence, 0x21) << "a resend is not a new frame";
    fp.m_serial.FlushInput();
  }
}

TEST_F(Link, EveryResendGetsItsOwnFullAnswerTime) {
  line.Now(kPingsOk);
  line.At(2900, {0x15});                          // frame at 0 refused late
  // The refusal at 2900 ms is in time. After the 1000 ms pause the resend goes out at 3900, and
  // the answer at 6800 is 2900 ms into the resend's own 3000 ms window.
  line.At(2900 + 1000 + 2900, ShortAnswer('0', '0'));  // resend at 3900
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_OK);
}

TEST_F(Link, SilentPrinterCostsTenPresencePings) {
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_NOT_FOUND);
  // Ten two-byte presence pings with 200 ms each make at least 2000 ms, and no frame is sent.
  EXPECT_EQ(Hex(line.HostBytes(20)), Hex(Repeat(kPingPresent, 10)));
  EXPECT_GE(line.Elapsed(), 2000u);
  EXPECT_LT(line.Elapsed(), 2050u);
  EXPECT_EQ(g_sequence, 0);
}

TEST_F(Link, PresentButNotReadyCostsTwentyReadyPings) {
  line.Now(kPresent);
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_BUSY);
  // One presence ping answered, then twenty unanswered ready pings: 2 + 40 host bytes and at least
  // 4000 ms.
  EXPECT_EQ(Hex(line.HostBytes(42)), Hex(Cat({kPingPresent, Repeat(kPingReady, 20)})));
  EXPECT_GE(line.Elapsed(), 4000u);
  EXPECT_LT(line.Elapsed(), 4100u);
}

TEST_F(Link, PingRepliesOtherThanTheEchoStopTheFrame) {
  // Presence-ping replies 0x07 or 0x03 give NOT_FOUND from SendCommand, even 0x03, which
  // PingPresent alone reports as incompatible. After an echo, 0x07, 0x08 or 0x03 to the ready ping
  // gives BUSY.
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
  // Each row fixes how many presence pings go out for a reply script and try count. For example,
  // 0x09, 0x09, 0x04 with two tries takes three pings and succeeds, while 0x09 then 0x04 with one
  // try fails after one.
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
    // Each presence ping is two host bytes.
    EXPECT_EQ(Hex(line.HostBytes(2 * c.pings)), Hex(Repeat(kPingPresent, c.pings)));
  }
}

TEST_F(Link, PingRepliesSetTheFlagsForReadyPings) {
  // m_seen07 and m_seen08 record what the last ready ping saw, and each new ready ping clears both
  // first.
  line.Now({0x07});
  EXPECT_EQ(fp.PingReady(fp.m_serial, 3), FP_ERR_BUSY);
  EXPECT_EQ(fp.m_serial.m_seen07, 1);
  line.Now({0x08});
  EXPECT_EQ(fp.PingReady(fp.m_serial, 3), FP_ERR_BUSY);
  EXPECT_EQ(fp.m_serial.m_seen07, 0) << "each ready ping starts with clear flags";
  EXPECT_EQ(fp.m_serial.m_seen08, 1);
}

TEST_F(Link, APrinterThatKeepsSayingWaitIsGivenUpOnAfter30s) {
  // A 0x09 every 10 ms from 5 ms to 40 s. PingReady with 20 tries must still give up between 30000
  // and 30300 ms.
  line.Every(5, 10, 40000, {0x09});
  EXPECT_EQ(fp.PingReady(fp.m_serial, 20), FP_ERR_BUSY);
  EXPECT_GE(line.Elapsed(), 30000u);
  EXPECT_LE(line.Elapsed(), 30300u);
}

TEST_F(Link, CommandXIsSentWithoutPings) {
  line.Now(ShortAnswer('0', '0'));
  // Command 'X' skips both pings, so only its seven-byte frame goes out.
  EXPECT_EQ(fp.SendCommand('X', true, nullptr, 0), FP_OK);
  EXPECT_EQ(Hex(line.HostBytes(7)), Hex(RequestFrame(0x21, 'X')));
}

// The three exchanges that status packets are placed in front of.
enum class Reply { kShortAnswer, kDataAnswer, kReadyPing };

const char* NameOf(Reply r) {
  return r == Reply::kShortAnswer ? "short answer" : r == Reply::kDataAnswer ? "data answer"
                                                                             : "ready ping";
}

// The printer's reply to the exchange `reply` starts.
Bytes ReplyBytes(Reply reply) {
  switch (reply) {
    case Reply::kShortAnswer: return ShortAnswer('0', '2');
    case Reply::kDataAnswer: return DataAnswer(0x21, 0x20, "ABC");
    case Reply::kReadyPing: return kReady;
  }
  // Reached by no enumerator; it keeps every path returning a value.
  return {};
}

// Runs the exchange, whose reply the line already has scheduled: the
// request goes out once and gets its own result.
void ExpectOwnResult(Reply reply, CLumoFP& fp, ScriptedLine& line, int readyPings = 1) {
  uint8_t data[kMaxAnswerData] = {};
  uint8_t len = 0;
  // Each branch also compares the whole host output, so a resent frame or an extra ping fails the
  // test. Status 0x02 from ShortAnswer('0', '2') is the expected result of the short answer.
  switch (reply) {
    case Reply::kShortAnswer:
      EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), 0x02);
      EXPECT_EQ(Hex(line.HostBytes()), Hex(Cat({kPingPresent, kPingReady, RequestFrame(0x21, '0')})));
      break;
    case Reply::kDataAnswer:
      ASSERT_EQ(fp.SendCommand(0x20, false, nullptr, 0), FP_OK);
      EXPECT_EQ(fp.ReadAnswer(data, &len), FP_OK);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), "ABC");
      EXPECT_EQ(Hex(line.HostBytes()), Hex(Cat({kPingPresent, kPingReady, RequestFrame(0x21, 0x20)})));
      break;
    case Reply::kReadyPing:
      EXPECT_EQ(fp.PingReady(fp.m_serial, 2), FP_OK);
      // readyPings is 2 when the first ready reply went into a status packet and the ping had to
      // ask again.
      EXPECT_EQ(Hex(line.HostBytes()), Hex(Repeat(kPingReady, readyPings)));
      break;
  }
}

// How the line hands over a packet and the reply behind it.
enum class Shape { kOneWrite, kByteAtATime, kRandomPieces, kSplitAfterStart };

const char* NameOf(Shape s) {
  switch (s) {
    case Shape::kOneWrite: return "in one write";
    case Shape::kByteAtATime: return "a byte at a time at 9600";
    case Shape::kRandomPieces: return "in random pieces";
    case Shape::kSplitAfterStart: return "0x1D alone, the rest 16 ms later";
  }
  return "";
}

// Schedules bytes from us on, shaped; returns when the last byte is in.
uint64_t Schedule(ScriptedLine& line, const Bytes& bytes, Shape shape, uint64_t us,
                  std::mt19937& rng) {
  // 10 bits at 9600 baud take 1041.7 µs, rounded to 1042.
  constexpr uint64_t kByteUs = 1042;  // 10 bits at 9600
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = bytes.size() - i;
    uint64_t gap = 0;
    switch (shape) {
      case Shape::kOneWrite: break;
      case Shape::kByteAtATime: n = 1; gap = kByteUs; break;
      case Shape::kRandomPieces:
        // Pieces of 1 to 17 bytes, never more than what is left, with gaps under 3 ms.
        n = std::min<size_t>(n, 1 + rng() % 17);
        gap = rng() % 3000;
        break;
      case Shape::kSplitAfterStart:
        // Only the first piece is cut to one byte, so the 0x1D stands alone and the rest comes 16
        // ms later in one piece.
        if (i == 0) n = 1;
        gap = 16000;
        break;
    }
    line.AtUs(us, Bytes(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n)));
    i += n;
    // No gap is added after the last piece, so the returned time is when the final byte arrives.
    // For example, five bytes a byte at a time end at us + 4 × 1042.
    if (i < bytes.size()) us += gap;
  }
  return us;
}

// The four bytes after a 0x1D are its status bytes, whatever their values
// and however the line hands them over: each request goes out once, gets its
// own result, and the caller gets the four bytes.
class PacketShapes : public Link, public ::testing::WithParamInterface<Shape> {};

TEST_P(PacketShapes, AStatusPacketIsItsFourBytesWhateverTheyAre) {
  const Shape shape = GetParam();
  std::vector<uint8_t> values;
  // Every value below 0x20, where the framing and reply bytes used in this file lie, plus a few
  // above, each tried in every status slot.
  for (int v = 0x00; v < 0x20; ++v) values.push_back(static_cast<uint8_t>(v));
  for (const uint8_t v : {0x20, 0x3F, 0x7F, 0x80, 0xFF}) values.push_back(v);
  // A fixed seed makes the random pieces repeat from run to run.
  std::mt19937 rng(7);
  {
    for (const uint8_t value : values) {
      for (size_t place = 1; place < CSerialA::kStatusPacketSize; ++place) {
        for (const Reply reply : {Reply::kShortAnswer, Reply::kDataAnswer, Reply::kReadyPing}) {
          Bytes packet = {0x1D, 0x80, 0x81, 0x82, 0x83};
          packet[place] = value;
          SCOPED_TRACE(Hex(packet) + " before a " + NameOf(reply));
          g_sequence = 0;
          // Drops any partial packet kept from the previous pass.
          fp.m_serial.m_statusLen = 0;
          line.ForgetHost();
          if (reply != Reply::kReadyPing) line.Now(kPingsOk);
          const uint64_t lastIn =
              Schedule(line, Cat({packet, ReplyBytes(reply)}), shape, line.ElapsedUs() + 5000, rng);
          ExpectOwnResult(reply, fp, line);
          // lastIn is in microseconds and Elapsed in milliseconds. Equality means the reply was
          // taken as its last byte arrived, with no window waited out.
          EXPECT_EQ(line.Elapsed(), lastIn / 1000) << "taken the moment it came";
          // Nothing remains unread on the line or buffered in the port.
          EXPECT_EQ(0, line.Unread() + fp.m_serial.Pending());
          uint8_t status[4] = {};
          EXPECT_EQ(fp.ReadStatusPacket(status), FP_OK);
          EXPECT_EQ(Hex(Bytes(status, status + 4)), Hex(Bytes(packet.begin() + 1, packet.end())));
          fp.m_serial.FlushInput();
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Link, PacketShapes,
                         ::testing::Values(Shape::kOneWrite, Shape::kByteAtATime,
                                           Shape::kRandomPieces, Shape::kSplitAfterStart),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           // Test names keep only the letters and digits of the shape's
                           // description.
                           std::string name = NameOf(info.param);
                           name.erase(std::remove_if(name.begin(), name.end(),
                                                     [](char c) { return !isalnum(c); }),
                                      name.end());
                           return name;
                         });

// A packet cut short (a lone 0x1D, one that lost status bytes) just ahead of
// an answer ends where the answer starts, told by the answer's own framing:
// the answer is taken the moment it is in and nothing is sent twice. A ping's
// reply is one byte nothing can check, so within such a packet it counts as
// a status byte and the ping asks again on its next try.
TEST_F(Link, ACutPacketAheadOfAnAnswerLeavesTheAnswerWhole) {
  // A 0x1D with zero to three of its four status bytes.
  const Bytes packets[] = {{0x1D}, {0x1D, 0x80}, {0x1D, 0x80, 0x81}, {0x1D, 0x80, 0x81, 0x82}};
  for (const Bytes& packet : packets) {
    // 0 puts packet and reply in one write; otherwise the packet arrives that many microseconds
    // ahead of the reply.
    for (const uint64_t aheadUs : {0u, 100u, 1000u, 5000u}) {
      for (const Reply reply : {Reply::kShortAnswer, Reply::kDataAnswer, Reply::kReadyPing}) {
        SCOPED_TRACE(Hex(packet) + " " + std::to_string(aheadUs) + " us before a " + NameOf(reply));
        g_sequence = 0;
        fp.m_serial.m_statusLen = 0;
        line.ForgetHost();
        if (reply != Reply::kReadyPing) line.Now(kPingsOk);
        const uint64_t replyAt = line.ElapsedUs() + 20000;
        if (aheadUs == 0) {
          line.AtUs(replyAt, Cat({packet, ReplyBytes(reply)}));
        } else {
          line.AtUs(replyAt - aheadUs, packet);
          line.AtUs(replyAt, ReplyBytes(reply));
        }
        // The ping's next try: its window is 200 ms.
        const uint64_t secondReplyAt = replyAt + 250000;
        if (reply == Reply::kReadyPing) line.AtUs(secondReplyAt, kReady);
        ExpectOwnResult(reply, fp, line, reply == Reply::kReadyPing ? 2 : 1);
        if (reply == Reply::kReadyPing) {
          EXPECT_EQ(line.ElapsedUs(), secondReplyAt);
          // For a ping, the one-byte reply went into the packet, so the packet grew by one and the
          // ping needed its second try.
          EXPECT_EQ(fp.m_serial.m_statusLen, static_cast<int>(packet.size()) + 1);
        } else {
          EXPECT_EQ(line.ElapsedUs(), replyAt) << "taken the moment it came";
          EXPECT_EQ(fp.m_serial.m_statusLen, static_cast<int>(packet.size()));
        }
        EXPECT_EQ(0, line.Unread() + fp.m_serial.Pending());
        uint8_t status[4] = {};
        // Only the three-byte packet is completed, by the ready reply, giving 80 81 82 followed by
        // that reply byte.
        if (fp.m_serial.m_statusLen == CSerialA::kStatusPacketSize) {
          EXPECT_EQ(fp.ReadStatusPacket(status), FP_OK);
          EXPECT_EQ(Hex(Bytes(status, status + 4)), "80 81 82 05") << "the reply completed it";
        }
        // Reading the packet empties what was kept, so a second read finds nothing and times out.
        EXPECT_EQ(fp.ReadStatusPacket(status), FP_ERR_TIMEOUT) << "none kept, nothing on the port";
      }
    }
  }
}

// What follows a packet that came whole is read as if no packet had come,
// even when it arrived a byte at a time.
TEST_F(Link, AWholePacketAByteAtATimeCostsNothingButItself) {
  for (const Reply reply : {Reply::kShortAnswer, Reply::kDataAnswer, Reply::kReadyPing}) {
    SCOPED_TRACE(NameOf(reply));
    g_sequence = 0;
    fp.m_serial.m_statusLen = 0;
    line.ForgetHost();
    if (reply != Reply::kReadyPing) line.Now(kPingsOk);
    const uint32_t t0 = line.Elapsed();
    const Bytes packet = {0x1D, 0x80, 0x81, 0x82, 0x83};
    // Packet bytes 1 ms apart from t0 + 5, then the reply at t0 + 20.
    for (size_t i = 0; i < packet.size(); ++i) line.At(t0 + 5 + static_cast<uint32_t>(i), {packet[i]});
    line.At(t0 + 20, ReplyBytes(reply));
    ExpectOwnResult(reply, fp, line);
    // The reply is taken at exactly t0 + 20, so the byte-by-byte packet added no wait.
    EXPECT_EQ(line.Elapsed(), t0 + 20);
    uint8_t status[4] = {};
    EXPECT_EQ(fp.ReadStatusPacket(status), FP_OK);
    EXPECT_EQ(Hex(Bytes(status, status + 4)), "80 81 82 83");
  }
}

// What a packet that lost bytes can cost, at most: the answer's time. A
// refusal behind a lone 0x1D is a status byte (nothing is sent again); one
// behind a status byte 0x06, which might have started the answer, is acted
// on once the look for that answer has waited out the window.
TEST_F(Link, APacketThatLostBytesCostsAtMostTheAnswersTime) {
  struct {
    const char* name;
    Bytes packet;
    FpResult result;
    int frames;
  } cases[] = {
      {"NAK behind a lone 0x1D", {0x1D}, FP_ERR_TIMEOUT, 1},
      {"NAK behind a whole packet holding 0x06", {0x1D, 0x80, 0x06, 0x82, 0x83}, 0x02, 2},
  };
  // In the first case the 0x15 fills a status slot behind the lone 0x1D, nothing is resent, and
  // the answer at t0 + 4015 is past the 3000 ms answer time. In the second case it is a refusal:
  // after the window and the 1000 ms pause the frame is resent and answered with status 0x02.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_sequence = 0;
    fp.m_serial.FlushInput();
    line.ForgetHost();
    line.Now(kPingsOk);
    const uint32_t t0 = line.Elapsed();
    line.At(t0 + 5, Cat({c.packet, {0x15}}));
    // The printer answers the frame sent again.
    line.At(t0 + 3010 + 1000 + 5, ShortAnswer('0', '2'));
    EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), c.result);
    EXPECT_EQ(Hex(line.HostBytes()),
              Hex(Cat({kPingPresent, kPingReady, Repeat(RequestFrame(0x21, '0'), c.frames)})));
    // One answer time, one pause and the answer's arrival stay under about 4100 ms.
    EXPECT_LE(line.Elapsed(), t0 + 4100u);
    // Past what this case scheduled.
    line.SleepMs(1500);
  }
}

// A packet or an answer at the very end of a window is still whole: the
// packet's bytes get a ping window after its 0x1D, and a short answer that
// started within the window the answer time from its first byte.
TEST_F(Link, APacketAtAWindowsEndIsStillWhole) {
  {
    SCOPED_TRACE("a packet straddling a ping try's end");
    for (const uint8_t value : {uint8_t{0x03}, uint8_t{0x04}}) {
      fp.m_serial.FlushInput();
      line.ForgetHost();
      const uint32_t t0 = line.Elapsed();
      // The 0x1D arrives at 199 ms, just inside the first 200 ms try, and its status bytes arrive
      // at 205 ms, past that try's window.
      line.At(t0 + 199, {0x1D});
      line.At(t0 + 205, {0x81, value, 0x82, 0x83});
      // The 0x03 or 0x04 among them is a status byte, not an incompatible or echo reply, so all
      // three tries go unanswered.
      EXPECT_EQ(fp.PingPresent(fp.m_serial, 3), FP_ERR_NOT_FOUND) << "its bytes are no replies";
      uint8_t status[4] = {};
      EXPECT_EQ(fp.ReadStatusPacket(status), FP_OK);
      EXPECT_EQ(status[1], value);
      line.SleepMs(1000);
    }
  }
  {
    SCOPED_TRACE("a short answer behind a lone 0x1D, ending past the answer's time");
    g_sequence = 0;
    fp.m_serial.FlushInput();
    fp.m_serial.m_statusLen = 0;
    line.ForgetHost();
    line.Now(kPingsOk);
    line.TickMs();
    const uint32_t t0 = line.Elapsed();
    // The 0x1D arrives at 2990 ms, then the short answer a byte per millisecond from 2998 to 3004,
    // so it starts before the 3000 ms answer time ends and finishes after.
    line.At(t0 + 2990, {0x1D});
    const Bytes answer = ShortAnswer('0', '2');
    for (size_t i = 0; i < answer.size(); ++i)
      line.At(t0 + 2998 + static_cast<uint32_t>(i), {answer[i]});
    EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), 0x02);
    // The answer's first byte cut the packet off after its 0x1D.
    EXPECT_EQ(fp.m_serial.m_statusLen, 1);
    line.SleepMs(5000);
  }
  {
    SCOPED_TRACE("a packet straddling the answer's time leaves nothing for the next pings");
    g_sequence = 0;
    fp.m_serial.FlushInput();
    line.ForgetHost();
    line.Now(kPingsOk);
    line.TickMs();
    const uint32_t t0 = line.Elapsed();
    // The 0x1D arrives at 2999 ms and its four bytes at 3010. The answer time ends, but the
    // packet's bytes are still read in.
    line.At(t0 + 2999, {0x1D});
    line.At(t0 + 3010, {0x81, 0x04, 0x05, 0x83});
    EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_TIMEOUT);
    EXPECT_EQ(0, line.Unread() + fp.m_serial.Pending());
    uint8_t status[4] = {};
    EXPECT_EQ(fp.ReadStatusPacket(status), FP_OK);
    EXPECT_EQ(Hex(Bytes(status, status + 4)), "81 04 05 83");
  }
}

TEST_F(Link, StatusPacketsKeepComingButTheAnswerTimeStillEnds) {
  line.Now(kPingsOk);
  // A lone 0x1D every 50 ms from 1 ms to 20 s, each opening a packet that never fills.
  line.Every(1, 50, 20000, {0x1D});
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_TIMEOUT);
  EXPECT_GE(line.Elapsed(), 3000u);
  // The packet begun as the time ends still gets its bytes' 200 ms.
  EXPECT_LE(line.Elapsed(), 3000u + 200u + 1u);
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
      {"bytes below 0x20 that come later", {{0, {0x1D}}, {40, {0x81, 0x15, 0x04, 0x84}}}, FP_OK, 0},
      {"packet that lost bytes takes what comes", {{0, {0x1D, 0x81}}, {40, {0x04}}}, FP_ERR_TIMEOUT,
       0},
  };
  // In "not a packet" only the leading 0x41 is read, so four bytes stay. A packet that lost bytes
  // takes the next byte and times out with nothing left. Bytes below 0x20 such as 0x15 and 0x04
  // are kept as status bytes.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp.m_serial.FlushInput();
    uint32_t t0 = line.Elapsed();
    for (auto& s : c.script) line.At(t0 + s.first, s.second);
    line.TickMs();  // the first piece is on the line when the read starts
    uint8_t status[4] = {};
    EXPECT_EQ(fp.ReadStatusPacket(status), c.result);
    if (c.result == FP_OK) {
      Bytes sent;
      for (auto& piece : c.script) sent.insert(sent.end(), piece.second.begin(), piece.second.end());
      EXPECT_EQ(Hex(Bytes(status, status + 4)), Hex(Bytes(sent.begin() + 1, sent.end())));
    }
    EXPECT_EQ(fp.m_busy, 0);
    line.TickMs();
    EXPECT_EQ(c.left, line.Unread() + fp.m_serial.Pending());
  }
}

TEST_F(Link, HeldBusyLockEndsAfterSevenSteps) {
  // Acts as if another caller held the lock.
  fp.m_busy = 1;
  line.Now(Cat({kPingsOk, ShortAnswer('0', '0')}));
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_BUSY);
  // SendCommand waits seven 100 ms steps for the lock, then gives up with nothing sent.
  EXPECT_EQ(line.Sleeps(), std::vector<unsigned>(7, 100u));
  EXPECT_TRUE(line.HostBytes().empty());

  uint8_t status[4];
  EXPECT_EQ(fp.ReadStatusPacket(status), FP_ERR_TIMEOUT);
  EXPECT_EQ(fp.WaitReady(60000), FP_ERR_BUSY_TOO_LONG);
  // ReadStatusPacket and WaitReady each wait the same seven steps: 3 × 7 = 21 sleeps in all.
  EXPECT_EQ(line.Sleeps().size(), 21u);
  EXPECT_TRUE(line.HostBytes().empty());
  EXPECT_EQ(fp.m_busy, 1) << "the holder still owns it";
}

TEST_F(Link, ReadingTheAnswerReleasesTheLockWhateverItsResult) {
  line.Now(kPingsOk);
  ASSERT_EQ(fp.SendCommand('a', false, nullptr, 0), FP_OK);
  EXPECT_EQ(fp.m_busy, 1);
  // Null data and length pointers are accepted here, and the time-out still releases the lock.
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
  // A 0x07 reply comes back as FP_STATE_PAPER_OUT shifted left four bits. kPresent at 1050 ms,
  // after the 1000 ms time-out, gives BUSY_TOO_LONG.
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
  // With the input flushed and nothing scheduled, the second wait gets no reply.
  EXPECT_EQ(fp.WaitAfterReport(fp.m_serial, 5000), FP_ERR_NOT_FOUND);
  // Present every cycle, never ready: 269 once the time is up.
  line.Every(line.Elapsed(), 100, line.Elapsed() + 60000, kPresent);
  uint32_t t0 = line.Elapsed();
  EXPECT_EQ(fp.WaitAfterReport(fp.m_serial, 5000), FP_ERR_BUSY_TOO_LONG);
  // The run must pass the 5000 ms limit before giving up.
  EXPECT_GT(line.Elapsed() - t0, 5000u);
}

// A line whose input is flushed once under a wait that said bytes came,
// at or after flushAt ms, with the printer's next byte in by the next look.
class FlushedUnderAWait : public ScriptedLine {
 public:
  // After the flush, the first following wait is stretched once to 1000 ms so the printer's next
  // byte is in before that look ends.
  bool WaitReadable(int fd, unsigned ms) override {
    if (flushed && !nextIn) {
      nextIn = true;
      ms = 1000;
    }
    const bool ready = ScriptedLine::WaitReadable(fd, ms);
    // Flushes the port's input only once, the first time a wait reports bytes at or after flushAt.
    if (ready && !flushed && Elapsed() >= flushAt) {
      tcflush(fd, TCIFLUSH);
      flushed = true;
    }
    return ready;
  }
  // UINT32_MAX means no flush until a test sets a time.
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
  // Raw mode with VMIN and VTIME both 0, so a read returns at once with whatever is there,
  // possibly nothing.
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
  // The stray 0x7F at 5 ms triggers the flush, and the short answer starts at 10 ms.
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
    // g_sequence holds the value of the frame just sent, so the answer's block number matches it.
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
  // 'X' sends without pings and times out waiting on the closed port, while '0' already fails at
  // its presence ping.
  EXPECT_EQ(fp.SendCommand('X', true, nullptr, 0), FP_ERR_TIMEOUT);
  EXPECT_EQ(fp.SendCommand('0', true, nullptr, 0), FP_ERR_NOT_FOUND);
}

}  // namespace
