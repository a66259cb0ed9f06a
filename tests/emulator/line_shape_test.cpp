// The shapes a real port gives a line: output handed over in pieces on a
// tick grid, in FIFOs of another size, with gaps after a reply's first bytes
// or at random; a pty that says another speed than the line's, data answers
// with an overstated LEN; and the record a benchmark measures lateness by.
#include <gtest/gtest.h>

#include <termios.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

#include "fp_emulator.h"
#include "host_port.h"

using namespace fpemu_test;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

int64_t Ns(Clock::duration d) { return std::chrono::duration_cast<nanoseconds>(d).count(); }
int64_t Stamp(Clock::time_point t) { return Ns(t.time_since_epoch()); }

struct PieceCase {
  int baud, pieceBytes, pieceMs;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
  *os << "baud " << c.baud << ", " << c.pieceBytes << " bytes each " << c.pieceMs << " ms";
}

fpemu::Options Line(const PieceCase& c, int ptyBaud = 0) {
  fpemu::Options o;
  o.baud = c.baud;
  o.pieceBytes = c.pieceBytes;
  o.pieceMs = c.pieceMs;
  o.ptyBaud = ptyBaud;
  return o;
}

// A journal of one document with these lines.
void AddDocument(fpemu::Emulator* emu, std::vector<std::string> lines) {
  fpemu::PrintedDocument d;
  d.kind = "nonfiscal";
  d.number = 1;
  d.lines = std::move(lines);
  d.closed = true;
  emu->AddPrintedDocument(d);
}

class PieceTest : public ::testing::TestWithParam<PieceCase> {};

// The grid runs from Start(), known here to within [startFrom, startTo]. By
// any moment `at`, no more bytes can have come than the ticks since the
// request hold, nor (paced) than the line had carried by the latest of them.
TEST_P(PieceTest, AnAnswerComesOnTheTicksAsTheLineCarriesIt) {
  const PieceCase c = GetParam();
  fpemu::Emulator emu(Line(c));
  const Clock::time_point startFrom = Clock::now();
  ASSERT_TRUE(emu.Start());
  const Clock::time_point startTo = Clock::now();
  HostPort port(emu.Path());
  ASSERT_TRUE(port.ok());
  const int64_t tick = Ns(milliseconds(c.pieceMs));
  const int64_t byteNs = c.baud > 0 ? 10000000000LL / c.baud : 0;
  const Bytes request = Frame(0x21, 'g', "01");  // a department: about 80 bytes back
  // Just after a tick, so that an answer off the grid would come before the next.
  std::this_thread::sleep_until(startTo + 2 * milliseconds(c.pieceMs) + milliseconds(c.pieceMs) / 4);
  const Clock::time_point sent = Clock::now();
  port.Write(request);
  auto allowed = [&](Clock::time_point at) {
    const int64_t last = Ns(at - startFrom) / tick;  // the latest tick number by `at`
    const int64_t ticks = std::max<int64_t>(0, last - Ns(sent - startTo) / tick);
    int64_t n = ticks * c.pieceBytes;
    if (byteNs > 0) {
      const int64_t latest = std::min(Ns(at - sent), Ns(startTo - sent) + last * tick);
      n = std::min<int64_t>(n, std::max<int64_t>(0, latest / byteNs -
                                                        static_cast<int64_t>(request.size())));
    }
    return n;
  };
  std::vector<HostPort::Arrival> reads;
  const Bytes answer = port.ReadToLf(&reads);
  ASSERT_TRUE(!answer.empty() && answer.back() == 0x0A) << "stopped after " << answer.size();
  int64_t came = 0;
  for (const HostPort::Arrival& r : reads) {
    came += static_cast<int64_t>(r.bytes);
    EXPECT_LE(came, allowed(r.at)) << "early at " << came;
  }
  const std::vector<fpemu::Exchange> record = emu.Exchanges();
  ASSERT_FALSE(record.empty());
  EXPECT_FALSE(record.back().fromHost);
  EXPECT_EQ(answer, record.back().bytes);
  EXPECT_GT(answer.size(), 64u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PieceTest,
                         ::testing::Values(PieceCase{0, 16, 8},        // pieces limit
                                           PieceCase{0, 64, 1},        // a USB port
                                           PieceCase{115200, 8, 4},    // pieces limit the line
                                           PieceCase{115200, 4096, 16},  // a bridge's chunks
                                           PieceCase{9600, 4096, 16}));  // the line limits

// The lines of a stream are there at once: they share a tick, and a paced
// line carries them back to back. Ticks far apart make one tick a line plain.
TEST(Pieces, AStreamsLinesShareTheirTicks) {
  const milliseconds tick(250);
  for (int baud : {0, 115200}) {
    SCOPED_TRACE(baud);
    fpemu::Emulator emu(Line({baud, 4096, static_cast<int>(tick.count())}));
    ASSERT_TRUE(emu.Start());
    AddDocument(&emu, {"One", "Two", "Three"});
    HostPort port(emu.Path());
    ASSERT_TRUE(port.ok());
    port.Write(Frame(0x21, 'u', ""));
    ASSERT_EQ(ShortStatus(port.ReadAnswer(2000)), 0);
    const int64_t first = Stamp(Clock::now());
    int lines = 0;
    for (Bytes line; line.size() < 5 || line[3] != '@'; ++lines) {
      line = port.ReadAnswer(2000);
      ASSERT_FALSE(line.empty()) << "after " << lines << " lines";
    }
    EXPECT_EQ(lines, 5);
    const std::vector<fpemu::AnswerTiming> t = emu.AnswerTimings();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_LT(t[0].lastByteOut - first, Ns(tick));
  }
}

struct ShapeCase {
  const char* name;
  uint8_t command;  // the request: ' ' (13 bytes back) or 'a' (50)
  int baud, fifoBytes, leadMs, spacedMs, randomGapMs;
  size_t apartBytes;  // the size of each of the first reads that come apart
  int apartReads;     // how many come a lead or spaced gap before the next
  size_t multiple;    // each read but the last holds whole pieces of this size (0: any)
  size_t most;        // no read holds more (0: any)
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// One request and its answer as the host read it.
struct Reply {
  Clock::time_point sent;
  std::vector<HostPort::Arrival> reads;
  Bytes answer, recorded;
  std::vector<fpemu::AnswerTiming> timings;
};

Reply Ask(const ShapeCase& c) {
  fpemu::Options o;
  o.baud = c.baud;
  o.fifoBytes = c.fifoBytes;
  o.leadMs = c.leadMs;
  o.spacedMs = c.spacedMs;
  o.randomGapMs = c.randomGapMs;
  o.randomSeed = 7;
  fpemu::Emulator emu(o);
  Reply r;
  if (!emu.Start()) return r;
  HostPort port(emu.Path());
  if (!port.ok()) return r;
  r.sent = Clock::now();
  port.Write(Frame(0x21, c.command, ""));
  r.answer = port.ReadToLf(&r.reads);
  const std::vector<fpemu::Exchange> record = emu.Exchanges();
  if (!record.empty()) r.recorded = record.back().bytes;
  port.Write({0x03, 0x04});  // its reply comes once the answer's timing is written
  port.ReadAnswer(2000);
  r.timings = emu.AnswerTimings();
  return r;
}

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTest, TheHostReadsTheReplyInItsPieces) {
  const ShapeCase c = GetParam();
  const int gapMs = c.leadMs + c.spacedMs;
  const Reply r = Ask(c);
  ASSERT_TRUE(!r.answer.empty() && r.answer.back() == 0x0A) << "stopped after " << r.answer.size();
  EXPECT_EQ(r.answer, r.recorded);
  ASSERT_GT(static_cast<int>(r.reads.size()), c.apartReads);
  // A late read shortens the gap it ends, never the time since the request.
  for (int i = 0; i < c.apartReads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.reads[i].bytes, c.apartBytes);
    EXPECT_GE(r.reads[i + 1].at - r.reads[i].at, milliseconds(gapMs / 2));
    EXPECT_GE(r.reads[i + 1].at - r.sent, milliseconds(gapMs * (i + 1)));
  }
  const int64_t byteNs = c.baud > 0 ? 10000000000LL / c.baud : 0;
  const int64_t requestBytes = static_cast<int64_t>(Frame(0x21, c.command, "").size());
  int64_t came = 0;
  for (size_t i = 0; i < r.reads.size(); ++i) {
    SCOPED_TRACE(i);
    came += static_cast<int64_t>(r.reads[i].bytes);
    if (c.most > 0) {
      EXPECT_LE(r.reads[i].bytes, c.most);
    }
    if (c.multiple > 0 && i + 1 < r.reads.size()) {
      EXPECT_EQ(r.reads[i].bytes % c.multiple, 0u);
    }
    if (byteNs > 0) {
      EXPECT_LE((came + requestBytes) * byteNs, Ns(r.reads[i].at - r.sent));
    }
  }
  // The record a benchmark reads: just before the last byte went.
  ASSERT_GE(r.timings.size(), 1u);
  EXPECT_GE(r.timings[0].lastByteOut, Stamp(r.sent + milliseconds(c.apartReads * gapMs)));
  EXPECT_LE(r.timings[0].lastByteOut, Stamp(r.reads.back().at));
  EXPECT_EQ(r.timings[0].bytes, r.answer.size());
  if (c.randomGapMs > 0) {  // the same seed, the same pieces
    const Reply again = Ask(c);
    std::vector<size_t> first, second;
    for (const auto& a : r.reads) first.push_back(a.bytes);
    for (const auto& a : again.reads) second.push_back(a.bytes);
    EXPECT_EQ(first, second);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeTest,
    ::testing::Values(ShapeCase{"fifo2_9600", ' ', 9600, 2, 0, 0, 0, 0, 0, 2, 0},
                      ShapeCase{"fifo5", 'a', 0, 5, 0, 0, 0, 0, 0, 5, 0},
                      ShapeCase{"lead", ' ', 0, 0, 20, 0, 0, 1, 1, 0, 0},
                      ShapeCase{"lead_115200", 'a', 115200, 0, 20, 0, 0, 1, 1, 0, 0},
                      ShapeCase{"spaced", ' ', 0, 0, 0, 20, 0, 2, 2, 0, 0},
                      ShapeCase{"spaced_9600", ' ', 9600, 0, 0, 20, 0, 2, 2, 0, 0},
                      // Paced slowly enough that pieces stay apart even without a gap.
                      ShapeCase{"random_4800", 'a', 4800, 0, 0, 0, 4, 0, 0, 0, 17}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

TEST(PtyBaud, ThePortSaysTheSpeedItIsTold) {
  const struct {
    PieceCase line;
    int ptyBaud;
    speed_t says;
  } cases[] = {
      {{115200, 0, 0}, 38400, B38400}, {{0, 0, 0}, 9600, B9600}, {{0, 64, 1}, 38400, B38400},
      {{9600, 0, 0}, 0, B9600},        {{0, 0, 0}, 0, B115200},  {{0, 0, 0}, 100000, B115200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line.baud << " " << c.line.pieceBytes << " " << c.ptyBaud);
    fpemu::Emulator emu(Line(c.line, c.ptyBaud));
    ASSERT_TRUE(emu.Start());
    HostPort port(emu.Path());
    ASSERT_TRUE(port.ok());
    termios t;
    ASSERT_EQ(0, tcgetattr(port.fd(), &t));
    EXPECT_EQ(cfgetispeed(&t), c.says);
    EXPECT_EQ(cfgetospeed(&t), c.says);
  }
}

// LEN as a frame's bytes give it.
int TrueLen(const Bytes& f) { return static_cast<int>(f.size()) - 7 + 0x23; }

bool ChecksumFits(const Bytes& f) {
  uint8_t cs = 0;
  for (size_t i = 1; i + 3 < f.size(); ++i) cs ^= f[i];
  return f[f.size() - 3] == (0x30 | (cs >> 4)) && f[f.size() - 2] == (0x30 | (cs & 0x0F));
}

TEST(LenOver, DataAnswersOverstateLenStreamLinesAndShortAnswersDoNot) {
  for (int over : {1, 0x40, 255}) {
    SCOPED_TRACE(over);
    fpemu::Options o;
    o.lenOver = over;
    fpemu::Emulator emu(o);
    ASSERT_TRUE(emu.Start());
    AddDocument(&emu, {"Hello"});
    HostPort port(emu.Path());
    ASSERT_TRUE(port.ok());
    for (const auto& request : {std::make_pair('g', "01"), std::make_pair(' ', "")}) {
      port.Write(Frame(0x21, static_cast<uint8_t>(request.first), request.second));
      const Bytes a = port.ReadAnswer(2000);
      ASSERT_GE(a.size(), 7u);
      ASSERT_EQ(a[0], 0x02);
      EXPECT_EQ(a[1], std::min(0xFF, TrueLen(a) + over));
      EXPECT_TRUE(ChecksumFits(a));
      EXPECT_EQ(a.back(), 0x0A);
    }
    port.Write(Frame(0x22, 'u', ""));
    EXPECT_EQ(ShortStatus(port.ReadAnswer(2000)), 0);
    int lines = 0;
    for (;;) {
      const Bytes line = port.ReadAnswer(2000);
      ASSERT_GE(line.size(), 7u);
      EXPECT_EQ(line[1], TrueLen(line));
      EXPECT_TRUE(ChecksumFits(line));
      ++lines;
      if (line[3] == '@') break;
    }
    EXPECT_GT(lines, 1);
  }
}

// Each reply (here a ping reply, a data answer, a short answer with its
// stream) pairs its last byte out with the host's next bytes in.
TEST(AnswerTimings, PairAReplysLastByteWithTheNextRequest) {
  const PieceCase lines[] = {{0, 0, 0}, {115200, 0, 0}, {115200, 16, 2}};
  const milliseconds pause(20);
  for (const PieceCase& l : lines) {
    SCOPED_TRACE(testing::Message() << l.baud << " " << l.pieceBytes);
    fpemu::Emulator emu(Line(l));
    ASSERT_TRUE(emu.Start());
    HostPort port(emu.Path());
    ASSERT_TRUE(port.ok());
    const struct {
      Bytes request;
      int answers;  // ReadAnswer()s in the reply
    } steps[] = {{{0x03, 0x04}, 1}, {Frame(0x21, ' ', ""), 1}, {Frame(0x22, 'u', ""), 2},
                 {{0x03, 0x05}, 1}};
    std::vector<int64_t> sent, got;
    for (const auto& s : steps) {
      sent.push_back(Stamp(Clock::now()));
      port.Write(s.request);
      for (int i = 0; i < s.answers; ++i) ASSERT_FALSE(port.ReadAnswer(2000).empty());
      got.push_back(Stamp(Clock::now()));
      std::this_thread::sleep_for(pause);
    }
    const std::vector<fpemu::AnswerTiming> t = emu.AnswerTimings();
    ASSERT_EQ(t.size(), sent.size());
    for (size_t i = 0; i < t.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_GE(t[i].lastByteOut, sent[i]);
      EXPECT_LE(t[i].lastByteOut, got[i]);
      if (i + 1 == t.size()) {
        EXPECT_EQ(t[i].nextRequestIn, 0);
        continue;
      }
      EXPECT_GE(t[i].nextRequestIn, sent[i + 1]);
      EXPECT_LE(t[i].nextRequestIn, got[i + 1]);
      EXPECT_GE(t[i].nextRequestIn - t[i].lastByteOut, Ns(pause));
    }
    emu.ResetRecord();
    EXPECT_TRUE(emu.AnswerTimings().empty());
  }
}

}  // namespace
