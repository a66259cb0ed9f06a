// Answers and streams as ports really hand them over: UART FIFO pieces at
// the line's pace, a UART without a FIFO (one or two bytes at a time), a
// start byte alone and the rest after a pause, pieces far apart, random
// pieces, USB packets on a 1 ms grid, a pty bridge whose speed is not what
// the port says, chunks on a 16 ms grid, an overstated LEN; every piece
// comes a little unevenly. In every shape the driver takes an answer, and
// a stream's end, the moment its last byte is in, wakes once per piece at
// most, keeps the answer time-out, and loses or reorders no byte.
#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fp_result.h"
#include "link_sim.h"
#include "lumo_fp.h"
#include "scratch_dir.h"
#include "test_name.h"

namespace {

struct Shape {
  const char* what;
  speed_t says;         // the speed the port says
  unsigned lineBaud;    // the pace bytes are on the line at; 0: no line (a USB device)
  size_t piece;         // the most a hand-over takes
  unsigned gridUs = 0;  // hand-overs on this grid; 0: each piece once its last byte is in
  int lenOver = 0;      // a data answer's LEN overstates its length by this
  unsigned leadUs = 0;  // the start byte alone, the next two this much later, then the rest
  unsigned spacedUs = 0;  // three 2-byte pieces this far apart, then the rest at once
  unsigned randomGapUs = 0;  // pieces of 1 to 17 bytes, up to this far apart
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.what; }

const Shape kShapes[] = {
    {"UART at 9600", B9600, 9600, 16},
    {"UART at 115200", B115200, 115200, 16},
    {"UART without a FIFO at 9600", B9600, 9600, 1},
    {"2-byte pieces at 9600", B9600, 9600, 2},
    {"1-byte pieces at 115200", B115200, 115200, 1},
    {"start byte alone, then FIFO pieces at 115200", B115200, 115200, 16, 0, 0, 5000},
    {"three pieces 40 ms apart, then the rest", B9600, 0, 4096, 0, 0, 0, 40000},
    {"random pieces up to 40 ms apart", B9600, 0, 17, 0, 0, 0, 0, 40000},
    {"random pieces on a 9600 line", B9600, 9600, 17, 0, 0, 0, 0, 5000},
    {"USB packets, port says 115200", B115200, 0, 64, 1000},
    {"USB packets, port says 9600", B9600, 0, 64, 1000},
    {"pty bridge at 115200, port says 38400", B38400, 115200, 16},
    {"pty bridge at 115200, port says 9600", B9600, 115200, 16},
    {"16 ms chunks of a 115200 line, port says 9600", B9600, 115200, 4096, 16000},
    {"LEN 60 over, 9600", B9600, 9600, 16, 0, 60},
    {"LEN 60 over, 115200", B115200, 115200, 16, 0, 60},
};

// Every hand-over comes up to this much late, at random: no port is even.
constexpr uint64_t kJitterUs = 400;

// The scripted line, handing bytes over in a shape and counting the
// driver's wake-ups: waits on the port that had to wait.
class ShapedLine : public ScriptedLine {
 public:
  explicit ShapedLine(const Shape& shape) : shape_(shape) {}

  bool WaitReadable(int fd, unsigned ms) override {
    const uint64_t from = ElapsedUs();
    const bool readable = ScriptedLine::WaitReadable(fd, ms);
    if (ElapsedUs() > from) {
      ++wakeUps;
      // The wait ended with nothing although time was left: a wake-up that
      // took no byte and met no deadline.
      if (!readable && ElapsedUs() < from + uint64_t{ms} * 1000) ++emptyWakeUps;
    }
    return readable;
  }
  // bytes put on the line from us on, handed over in the shape; the time
  // the one at index `watch` (default: the last) is handed over.
  uint64_t Send(uint64_t us, const Bytes& bytes, size_t watch = SIZE_MAX) {
    if (watch >= bytes.size()) watch = bytes.size() - 1;
    const double byteUs = shape_.lineBaud ? 10e6 / shape_.lineBaud : 0;
    // When byte i is in: its line time passed, after the pauses before it.
    auto inAt = [&](size_t i) {
      uint64_t pause = 0;
      if (shape_.leadUs && i >= 1) pause += shape_.leadUs;
      return us + pause + static_cast<uint64_t>((i + 1) * byteUs + 0.999);
    };
    uint64_t watched = 0;
    uint64_t last = 0;
    for (size_t at = 0; at < bytes.size();) {
      size_t end = std::min(bytes.size(), at + shape_.piece);
      if (shape_.leadUs && at < 3) end = at == 0 ? 1 : 3;
      if (shape_.randomGapUs) end = std::min(bytes.size(), at + size_(rng_));
      uint64_t when = inAt(end - 1);
      if (shape_.spacedUs) {
        const size_t k = at / 2;
        end = k < 3 ? at + 2 : bytes.size();
        when = us + shape_.spacedUs * std::min<size_t>(k, 3);
      } else if (shape_.randomGapUs) {
        when = std::max(inAt(end - 1), last + std::uniform_int_distribution<uint64_t>(
                                                  0, shape_.randomGapUs)(rng_));
      } else if (shape_.gridUs) {
        // One hand-over a tick, at the first tick after its first byte is
        // in; it takes what is in by then.
        when = std::max((inAt(at) / shape_.gridUs + 1) * shape_.gridUs, last + shape_.gridUs);
        while (end > at + 1 && inAt(end - 1) > when) --end;
      }
      if (!shape_.gridUs) when += std::uniform_int_distribution<uint64_t>(0, kJitterUs)(rng_);
      when = std::max(when, last);
      last = when;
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
  int emptyWakeUps = 0;

 private:
  const Shape& shape_;
  size_t pieces_ = 0;
  std::mt19937_64 rng_{7};
  std::uniform_int_distribution<size_t> size_{1, 17};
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

// Thirty answers in a row, each taken on time, whole and in order, in one
// wake-up a piece at most; then an answer cut short ends at the time-out,
// also one begun just before it.
TEST_P(ShapedRead, AnswersAreTakenTheMomentTheirLastByteIsIn) {
  const Shape& shape = GetParam();
  std::vector<uint64_t> late;
  for (int i = 0; i < kAnswers; ++i) {
    SCOPED_TRACE(i);
    line.Now(kPingsOk);
    ASSERT_EQ(FP_OK, fp.SendCommand(0x20, false, nullptr, 0));
    const std::string text = std::string(kAnswerSize - 7 - 2, 'a' + i % 26) + std::to_string(i % 10) + "#";
    const size_t before = line.Pieces();
    const uint64_t last = line.Send(line.ElapsedUs() + kReplyUs, ShapedAnswer(shape, g_sequence, text));
    line.wakeUps = line.emptyWakeUps = 0;
    uint8_t data[kMaxAnswerData] = {};
    uint8_t len = 0;
    ASSERT_EQ(FP_OK, fp.ReadAnswer(data, &len));
    ASSERT_EQ(text, std::string(reinterpret_cast<char*>(data), len));
    ASSERT_GE(line.ElapsedUs(), last);
    late.push_back(line.ElapsedUs() - last);
    EXPECT_LE(line.wakeUps, static_cast<int>(line.Pieces() - before));
    EXPECT_EQ(0, line.emptyWakeUps);
  }
  EXPECT_LE(Percentile(late, 50), kMedianLateUs);
  EXPECT_LE(Percentile(late, 90), kP90LateUs);
  EXPECT_EQ(0u, Percentile(late, 100)) << "an answer taken after its last byte was in";
  EXPECT_EQ(0, line.Unread() + fp.m_serial.Pending());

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
    line.wakeUps = line.emptyWakeUps = 0;
    ASSERT_EQ(FP_OK, fp.ReadFramedStreamToFile((dir / "ej.txt").c_str()));
    EXPECT_LE(line.wakeUps, static_cast<int>(line.Pieces() - before));
    EXPECT_EQ(0, line.emptyWakeUps);
    EXPECT_EQ(file, test_support::ReadFile(dir / "ej.txt"));
    ASSERT_GE(line.ElapsedUs(), end);
    late.push_back(line.ElapsedUs() - end);
    // The end line's bytes after its '@', taken or not, wait for the next
    // read.
    line.SleepMs(100);
    EXPECT_EQ(3, line.Unread() + fp.m_serial.Pending());
    fp.m_serial.FlushInput();
  }
  EXPECT_EQ(0u, Percentile(late, 100)) << "a stream's end taken after its marker was in";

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

INSTANTIATE_TEST_SUITE_P(Ports, ShapedRead, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return test_support::TestName(info.param.what);
                         });

}  // namespace
