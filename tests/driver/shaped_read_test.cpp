// Answers and streams as ports really hand them over: UART FIFO pieces at
// the line's pace, USB packets on a 1 ms grid, a pty bridge whose speed is
// not what the port says, chunks on a 16 ms grid, an overstated LEN. In
// every shape the driver takes an answer, and a stream's end, the moment
// its last byte is in, keeps the answer time-out, and loses or reorders no
// byte; where pieces come close together it takes several in a wake-up.
#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "fp_result.h"
#include "link_sim.h"
#include "lumo_fp.h"
#include "scratch_dir.h"

namespace {

struct Shape {
  const char* what;
  speed_t says;        // the speed the port says
  unsigned lineBaud;   // the pace bytes are on the line at; 0: no line (a USB device)
  size_t piece;        // the most a hand-over takes
  unsigned gridUs;     // hand-overs on this grid; 0: each piece once its last byte is in
  int lenOver;         // a data answer's LEN overstates its length by this
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.what; }

const Shape kShapes[] = {
    {"UART at 9600", B9600, 9600, 16, 0, 0},
    {"UART at 115200", B115200, 115200, 16, 0, 0},
    {"USB packets, port says 115200", B115200, 0, 64, 1000, 0},
    {"USB packets, port says 9600", B9600, 0, 64, 1000, 0},
    {"pty bridge at 115200, port says 38400", B38400, 115200, 16, 0, 0},
    {"pty bridge at 115200, port says 9600", B9600, 115200, 16, 0, 0},
    {"16 ms chunks of a 115200 line, port says 9600", B9600, 115200, 4096, 16000, 0},
    {"LEN 60 over, 9600", B9600, 9600, 16, 0, 60},
    {"LEN 60 over, 115200", B115200, 115200, 16, 0, 60},
};

// A nap wakes this much later than it asked, as a timer does on a busy
// machine; the port's wait takes bytes the moment they come.
constexpr unsigned kNapWakesLateUs = 100;

// The scripted line, handing bytes over in a shape and counting the
// driver's wake-ups: waits on the port and naps.
class ShapedLine : public ScriptedLine {
 public:
  explicit ShapedLine(const Shape& shape) : shape_(shape) { SetFine(true); }

  // A wait that finds bytes already there is no wake-up.
  bool WaitReadable(int fd, unsigned ms) override {
    const uint64_t from = ElapsedUs();
    const bool readable = ScriptedLine::WaitReadable(fd, ms);
    if (!readable || ElapsedUs() > from) ++wakeUps;
    return readable;
  }
  void SleepUs(unsigned us) override {
    ++wakeUps;
    ScriptedLine::SleepUs(us + kNapWakesLateUs);
  }
  // bytes put on the line from us on, handed over in the shape; the time
  // the one at index `watch` (default: the last) is handed over.
  uint64_t Send(uint64_t us, const Bytes& bytes, size_t watch = SIZE_MAX) {
    if (watch >= bytes.size()) watch = bytes.size() - 1;
    const double byteUs = shape_.lineBaud ? 10e6 / shape_.lineBaud : 0;
    auto inAt = [&](size_t i) { return us + static_cast<uint64_t>((i + 1) * byteUs + 0.999); };
    uint64_t watched = 0;
    uint64_t tick = 0;
    for (size_t at = 0; at < bytes.size();) {
      size_t end = std::min(bytes.size(), at + shape_.piece);
      uint64_t when = inAt(end - 1);
      if (shape_.gridUs) {
        // One hand-over a tick, at the first tick after its first byte is
        // in; it takes what is in by then.
        when = std::max((inAt(at) / shape_.gridUs + 1) * shape_.gridUs, tick + shape_.gridUs);
        tick = when;
        while (end > at + 1 && inAt(end - 1) > when) --end;
      }
      ++pieces_;
      AtUs(when, Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end)));
      if (watch >= at && watch < end) watched = when;
      at = end;
    }
    return watched;
  }
  // Sets the port's speed as the serial set-up script would.
  bool SetSpeed() {
    const int fd = open(Path(), O_RDWR | O_NOCTTY);
    termios t{};
    const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0 && cfsetispeed(&t, shape_.says) == 0 &&
                    cfsetospeed(&t, shape_.says) == 0 && tcsetattr(fd, TCSANOW, &t) == 0;
    if (fd >= 0) close(fd);
    return ok;
  }

  // Hand-overs scheduled so far.
  size_t Pieces() const { return pieces_; }

  int wakeUps = 0;

 private:
  const Shape& shape_;
  size_t pieces_ = 0;
};

// A data answer as the printer of the shape writes it.
Bytes ShapedAnswer(const Shape& shape, uint8_t seq, const std::string& text) {
  Bytes a = DataAnswer(seq, 0x20, text);
  a[1] = static_cast<uint8_t>(a[1] + shape.lenOver);
  const Bytes body(a.begin() + 1, a.end() - 3);
  const Bytes cs = Checksum(body);
  a[a.size() - 3] = cs[0];
  a[a.size() - 2] = cs[1];
  return a;
}

uint64_t Percentile(std::vector<uint64_t> v, size_t percent) {
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) * percent / 100];
}

constexpr int kAnswers = 30;
constexpr size_t kAnswerSize = 163;  // an item record's answer
constexpr uint64_t kReplyUs = 2000;  // the printer's own time before it answers
constexpr uint64_t kMedianLateUs = 1000;
constexpr uint64_t kP90LateUs = 2500;

class ShapedRead : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.ok());
    ASSERT_TRUE(line.SetSpeed());
    g_sequence = 0;
    ASSERT_EQ(FP_OK, fp.OpenPort(line.Path(), 9600));
  }
  ShapedLine line{GetParam()};
  CLumoFP fp;
};

// Thirty answers in a row, each taken on time, whole and in order; then an
// answer cut short ends at the time-out, also one begun just before it.
TEST_P(ShapedRead, AnswersAreTakenTheMomentTheirLastByteIsIn) {
  const Shape& shape = GetParam();
  std::vector<uint64_t> late;
  int wakeUps = 0;
  for (int i = 0; i < kAnswers; ++i) {
    SCOPED_TRACE(i);
    line.Now(kPingsOk);
    ASSERT_EQ(FP_OK, fp.SendCommand(0x20, false, nullptr, 0));
    const std::string text = std::string(kAnswerSize - 7 - 2, 'a' + i % 26) + std::to_string(i % 10) + "#";
    const uint64_t last = line.Send(line.ElapsedUs() + kReplyUs, ShapedAnswer(shape, g_sequence, text));
    line.wakeUps = 0;
    uint8_t data[kMaxAnswerData] = {};
    uint8_t len = 0;
    ASSERT_EQ(FP_OK, fp.ReadAnswer(data, &len));
    ASSERT_EQ(text, std::string(reinterpret_cast<char*>(data), len));
    ASSERT_GE(line.ElapsedUs(), last);
    late.push_back(line.ElapsedUs() - last);
    if (i > 0) wakeUps += line.wakeUps;
  }
  EXPECT_LE(Percentile(late, 50), kMedianLateUs);
  EXPECT_LE(Percentile(late, 90), kP90LateUs);
  // The last piece is the port's wait's to take, so a nap that wakes late
  // delays no answer; a LEN not proved exact bounds no nap beyond the
  // untrusted one.
  EXPECT_LE(Percentile(late, 100),
            shape.lenOver ? FrameReader::kNapUntrustedUs + kNapWakesLateUs : 0);
  EXPECT_EQ(0, line.Unread() + fp.m_serial.Pending());
  RecordProperty("wake_ups_per_answer", wakeUps / (kAnswers - 1));

  const uint64_t justBefore = uint64_t{g_answerTimeoutMs} * 1000 - 100000;
  for (const uint64_t reply : {kReplyUs, justBefore}) {
    SCOPED_TRACE(reply);
    line.Now(kPingsOk);
    ASSERT_EQ(FP_OK, fp.SendCommand(0x20, false, nullptr, 0));
    const Bytes answer = ShapedAnswer(shape, g_sequence, std::string(kAnswerSize - 7, 'q'));
    const uint64_t start = line.ElapsedUs();
    line.Send(start + reply, Bytes(answer.begin(), answer.begin() + 60));
    EXPECT_EQ(FP_ERR_TIMEOUT, fp.ReadAnswer(nullptr, nullptr));
    const uint64_t waited = line.ElapsedUs() - start;
    EXPECT_GE(waited, g_answerTimeoutMs * 1000ull);
    EXPECT_LE(waited, (g_answerTimeoutMs + 10) * 1000ull);
  }
}

// Where an answer's pieces come close together and its LEN has proved
// exact, a wake-up takes many of them.
TEST_P(ShapedRead, ClosePiecesAreTakenInFewWakeUps) {
  const Shape& shape = GetParam();
  int pieces = 0;
  int wakeUps = 0;
  for (int i = 0; i < 3; ++i) {
    line.Now(kPingsOk);
    ASSERT_EQ(FP_OK, fp.SendCommand(0x20, false, nullptr, 0));
    const Bytes answer = ShapedAnswer(shape, g_sequence, std::string(kAnswerSize - 7, 'p'));
    const size_t before = line.Pieces();
    line.Send(line.ElapsedUs() + kReplyUs, answer);
    pieces = static_cast<int>(line.Pieces() - before);
    line.wakeUps = 0;
    ASSERT_EQ(FP_OK, fp.ReadAnswer(nullptr, nullptr));
    wakeUps = line.wakeUps;
  }
  // Two pieces show the pace; then a nap to all but the last piece, which
  // the port's wait takes (two when the last is a FIFO's short tail).
  if (shape.lenOver == 0 && pieces > 5)
    EXPECT_LE(wakeUps, 5) << pieces << " pieces";
  else
    EXPECT_LE(wakeUps, pieces + 1) << "a nap that took nothing";
}

// Journal streams in the shape: each file is whole and each end line is
// taken the moment its end marker is in, wherever the pieces fall on the
// lines; the answer after them is taken whole.
TEST_P(ShapedRead, AStreamsEndIsTakenTheMomentItIsIn) {
  const Shape& shape = GetParam();
  test_support::ScratchDir dir{"shaped_read_"};
  std::vector<uint64_t> late;
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    std::string file;
    Bytes stream;
    for (int i = 0; i < 30; ++i) {
      const std::string text =
          "line " + std::to_string(i) + std::string((i + k) % 7 * 5 + k, '.') + " of the journal";
      stream = Cat({stream, DataAnswer(0x21, 'u', text)});
      file += text + "\r\n";
    }
    const size_t marker = stream.size() + 3;
    stream = Cat({stream, {0x02, 0x24, 0x21, '@', '3', '3', 0x0A}});
    line.Now(Cat({kPingsOk, ShortAnswer('0', '0')}));
    const size_t before = line.Pieces();
    const uint64_t end = line.Send(line.ElapsedUs() + kReplyUs, stream, marker);
    line.wakeUps = 0;
    ASSERT_EQ(FP_OK, fp.ReadFramedStreamToFile((dir / "ej.txt").c_str()));
    // A nap never costs more wake-ups than the pieces it takes.
    EXPECT_LE(line.wakeUps, static_cast<int>(line.Pieces() - before));
    EXPECT_EQ(file, test_support::ReadFile(dir / "ej.txt"));
    ASSERT_GE(line.ElapsedUs(), end);
    late.push_back(line.ElapsedUs() - end);
    // The end line's bytes after its '@', taken or not, wait for the next
    // read.
    line.SleepMs(100);
    EXPECT_EQ(3, line.Unread() + fp.m_serial.Pending());
    fp.m_serial.FlushInput();
  }
  EXPECT_LE(Percentile(late, 50), kMedianLateUs);
  EXPECT_LE(Percentile(late, 90), kP90LateUs);

  line.Now(kPingsOk);
  ASSERT_EQ(FP_OK, fp.SendCommand(0x20, false, nullptr, 0));
  line.Send(line.ElapsedUs() + kReplyUs, ShapedAnswer(shape, g_sequence, "after the stream"));
  uint8_t data[kMaxAnswerData] = {};
  uint8_t len = 0;
  ASSERT_EQ(FP_OK, fp.ReadAnswer(data, &len));
  EXPECT_EQ("after the stream", std::string(reinterpret_cast<char*>(data), len));
  EXPECT_EQ(0, line.Unread() + fp.m_serial.Pending());
}

// A stream that stops halfway through a line ends one time-out after its
// last byte.
TEST_P(ShapedRead, AStreamThatStopsEndsOneTimeOutAfterItsLastByte) {
  test_support::ScratchDir dir{"shaped_read_"};
  Bytes stream;
  for (int i = 0; i < 10; ++i)
    stream = Cat({stream, DataAnswer(0x21, 'u', "line " + std::to_string(i) + " of the stream")});
  stream.resize(stream.size() - 10);
  line.Now(Cat({kPingsOk, ShortAnswer('0', '0')}));
  const uint64_t last = line.Send(line.ElapsedUs() + kReplyUs, stream);
  EXPECT_EQ(FP_ERR_TIMEOUT, fp.ReadFramedStreamToFile((dir / "ej.txt").c_str()));
  EXPECT_GE(line.ElapsedUs() - last, g_answerTimeoutMs * 1000ull);
  EXPECT_LE(line.ElapsedUs() - last, (g_answerTimeoutMs + 10) * 1000ull);
}

// A LEN is relied on once one proved exact, and never again in the run once
// one proved overstated: only that one answer is late, by no more than the
// line time of what it overstates.
TEST(LenTrust, AnOverstatedLenIsReliedOnOnlyUntilItProvesWrong) {
  const Shape& uart = kShapes[0];
  Shape over = uart;
  over.lenOver = 60;
  ShapedLine line(uart);
  ASSERT_TRUE(line.ok());
  ASSERT_TRUE(line.SetSpeed());
  g_sequence = 0;
  CLumoFP fp;
  ASSERT_EQ(FP_OK, fp.OpenPort(line.Path(), 9600));
  const uint64_t overUs = 60ull * 10000000 / uart.lineBaud;
  const struct {
    const Shape* printer;
    uint64_t lateUs;  // at most
    LenTrust after;
  } answers[] = {
      {&uart, kMedianLateUs, LenTrust::kExact}, {&uart, kMedianLateUs, LenTrust::kExact},
      {&over, overUs, LenTrust::kWrong},        {&over, kMedianLateUs, LenTrust::kWrong},
      {&uart, kMedianLateUs, LenTrust::kWrong},
  };
  LenTrust trust = LenTrust::kUnproven;
  for (const auto& a : answers) {
    line.Now(kPingsOk);
    ASSERT_EQ(FP_OK, fp.SendCommand(0x20, false, nullptr, 0));
    const std::string text(kAnswerSize - 7, 't');
    const size_t before = line.Pieces();
    const uint64_t last = line.Send(line.ElapsedUs() + kReplyUs, ShapedAnswer(*a.printer, g_sequence, text));
    line.wakeUps = 0;
    ASSERT_EQ(FP_OK, fp.ReadAnswer(nullptr, nullptr));
    EXPECT_LE(line.ElapsedUs() - last, a.lateUs);
    // Pieces 17 ms apart are napped over only on a LEN relied on.
    if (trust != LenTrust::kExact) {
      EXPECT_GE(line.wakeUps, static_cast<int>(line.Pieces() - before));
    }
    trust = fp.m_lenTrust;
    EXPECT_EQ(a.after, trust);
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, ShapedRead, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c)
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
