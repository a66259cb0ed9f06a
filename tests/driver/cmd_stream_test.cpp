// The 'u' stream saved to a file, the logo upload, named data and the clock
// from local time: the bytes on the wire, the file written and the result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "cmd_fixture.h"
#include "fp_result.h"
#include "link_sim.h"
#include "local_clock.h"
#include "lumo_fp.h"
#include "pty_pair.h"
#include "scratch_dir.h"

namespace {

using test_support::ScratchDir;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A line of the framed stream carrying text.
Bytes Line(const std::string& text, uint8_t seq = 0x21) { return DataAnswer(seq, 'u', text); }
const Bytes kEndAt3 = {0x02, 0x24, 0x21, '@'};
const Bytes kEndAt4 = {0x02, 0x24, 0x21, 'u', '@'};

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.ok());
    g_sequence = 0;
    ASSERT_EQ(FP_OK, fp.OpenPort(line.Path(), 115200));
  }
  // The printer takes 'u' and sends stream straight after its answer.
  void Stream(const Bytes& stream) { line.Now(Cat({kPingsOk, ShortAnswer('0', '0'), stream})); }

  ScratchDir dir{"stream_test_"};
  std::string out = dir / "stream.txt";
  ScriptedLine line;
  CLumoFP fp;
};

struct StreamCase {
  const char* name;
  bool framed;
  Bytes stream;
  FpResult result;
  std::string file;
  size_t unread;  // bytes of the stream the reader must leave on the line
};

Bytes BadLen() {
  Bytes b = Line("DEF");
  b[1]++;
  return b;
}
Bytes BadSum() {
  Bytes b = Line("DEF");
  b[b.size() - 2] ^= 1;
  return b;
}
Bytes StartsWithMarker() {
  Bytes b = Line("Q");
  b[0] = '@';
  return b;
}

TEST_F(StreamTest, StreamsEndAtTheMarkerOrFailAtTheirLine) {
  const std::string at29 = "0123456789@ABCDEFGHIJKLMNOPQR";  // LEN 0x40
  const Bytes after = Line("after");
  const StreamCase cases[] = {
      {"good", true, Cat({Line("ABC"), Line("Second line"), kEndAt3}), FP_OK,
       "ABC\r\nSecond line\r\n", 0},
      {"end at index 4", true, Cat({Line("ABC"), kEndAt4, {'3', '3', 0x0A}}), FP_OK, "ABC\r\n", 3},
      {"'@' in a text, as LEN, SEQ and first byte", true,
       Cat({Line("A@B"), Line(at29), Line("seq", '@'), StartsWithMarker(), kEndAt3}), FP_OK,
       "A@B\r\n" + at29 + "\r\nseq\r\nQ\r\n", 0},
      {"wrong LEN", true, Cat({Line("ABC"), BadLen(), after}), FP_ERR_INPUT, "ABC\r\n",
       after.size()},
      {"short line", true, Cat({Line("ABC"), {0x02, 0x24, 0x21, 'u', 0x0A}, after}), FP_ERR_INPUT,
       "ABC\r\n", after.size()},
      {"bad checksum", true, Cat({Line("ABC"), BadSum(), after}), FP_ERR_CHECKSUM, "ABC\r\n",
       after.size()},
      {"line longer than the buffer", true,
       Cat({Line("ABC"), {0x02, 0xFF, 0x21}, Bytes(300, 'x'), {0x0A}, after}), FP_ERR_INPUT,
       "ABC\r\n", after.size()},
      {"raw bytes", false, {'A', 'B', '@', 'C'}, FP_OK, "AB@", 1},
      {"raw lines", false, B("one\r\ntwo\n@"), FP_OK, "one\r\ntwo\n@", 0},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    line.ForgetHost();
    const uint8_t seq = NextSeq(g_sequence);
    Stream(c.stream);
    EXPECT_EQ(c.result, c.framed ? fp.ReadFramedStreamToFile(out.c_str())
                                 : fp.ReadStreamToFile(out.c_str()));
    EXPECT_EQ(c.file, test_support::ReadFile(out));
    EXPECT_EQ(Cat({kPingPresent, kPingReady, RequestFrame(seq, 'u')}), line.HostBytes());
    // Left for the next read: on the line or in the port's buffer.
    EXPECT_EQ(static_cast<int>(c.unread), line.Unread() + fp.m_serial.Pending());
    EXPECT_EQ(0, fp.m_busy);
    fp.m_serial.FlushInput();
  }
}

TEST_F(StreamTest, ASilentStreamEndsAfterTheAnswerTimeOutWithWhatCameWritten) {
  for (bool framed : {true, false}) {
    SCOPED_TRACE(framed ? "framed" : "raw");
    Stream(framed ? Cat({Line("ABC"), {0x02, 0x30}}) : B("AB"));
    const uint32_t start = line.Elapsed();
    EXPECT_EQ(FP_ERR_TIMEOUT, framed ? fp.ReadFramedStreamToFile(out.c_str())
                                     : fp.ReadStreamToFile(out.c_str()));
    // Blocked on the port for the window: no sleeps, no more time.
    EXPECT_GE(line.Elapsed() - start, g_answerTimeoutMs);
    EXPECT_LE(line.Elapsed() - start, g_answerTimeoutMs + 10);
    EXPECT_TRUE(line.Sleeps().empty());
    EXPECT_EQ(framed ? "ABC\r\n" : "AB", test_support::ReadFile(out));
    EXPECT_EQ(0, fp.m_busy);
  }
}

TEST_F(StreamTest, RefusedStreamAndFilesThatCannotBeWritten) {
  // The printer refuses 'u': its status, the file created empty.
  dir.WriteFile("stream.txt", "old");
  line.Now(Cat({kPingsOk, ShortAnswer('3', '1')}));
  EXPECT_EQ(0x31, fp.ReadFramedStreamToFile(out.c_str()));
  EXPECT_EQ("", test_support::ReadFile(out));
  EXPECT_TRUE(test_support::Exists(out));

  line.ForgetHost();
  EXPECT_EQ(FP_ERR_INPUT, fp.ReadStreamToFile(nullptr));
  EXPECT_EQ(FP_ERR_INPUT, fp.ReadFramedStreamToFile((dir / "no/such/dir").c_str()));
  EXPECT_TRUE(line.HostBytes().empty());

  for (bool framed : {true, false}) {
    Stream(Cat({Line("ABC"), kEndAt3}));
    EXPECT_EQ(FP_ERR_FILE_IO, framed ? fp.ReadFramedStreamToFile("/dev/full")
                                     : fp.ReadStreamToFile("/dev/full"));
    EXPECT_EQ(0, fp.m_busy);
    fp.m_serial.FlushInput();
  }
}

// A BMP of size bytes whose size field is off by fieldDelta.
std::string Bmp(size_t size, int fieldDelta = 0) {
  std::string b(size, '\0');
  b[0] = 'B';
  b[1] = 'M';
  const uint32_t field = static_cast<uint32_t>(size + fieldDelta);
  for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<char>(field >> (8 * i));
  b[10] = 62;  // pixels after the headers and a two-colour palette
  for (size_t i = 62; i < size; ++i) b[i] = static_cast<char>(i * 7);
  return b;
}

struct SlotCase {
  int slot;
  std::string header;  // empty: refused, nothing sent
};

TEST_F(StreamTest, LogoGoesOutUnframedAfterTheHeaderOfItsSlot) {
  const std::string bmp = Bmp(200);
  const std::string path = dir / "logo.bmp";
  ASSERT_TRUE(test_support::WriteFile(path, bmp));
  const SlotCase cases[] = {
      {-1, "\x02" "97L"}, {0, "\x02" "97M0"}, {3, "\x02" "97M3"}, {9, "\x02" "97M9"},
      {10, ""},           {-2, ""},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.slot);
    line.ForgetHost();
    if (!c.header.empty()) line.Now(ShortAnswer('0', '0'));
    EXPECT_EQ(c.header.empty() ? FP_ERR_INPUT : FP_OK, fp.UploadLogo(c.slot, path.c_str()));
    EXPECT_EQ(c.header.empty() ? "" : c.header + bmp, S(line.HostBytes()));
    EXPECT_EQ(0, fp.m_busy);
  }
  line.ForgetHost();
  line.Now(ShortAnswer('0', '0'));
  EXPECT_EQ(FP_OK, fp.UploadDefaultLogo(path.c_str()));
  EXPECT_EQ("\x02" "97L" + bmp, S(line.HostBytes()));
}

TEST_F(StreamTest, LogoFilesThatAreNoBmpOfTheirSizeSendNothing) {
  struct FileCase {
    const char* name;
    std::string content;
    FpResult result;
  };
  std::string notBm = Bmp(100);
  notBm[1] = 'X';
  const FileCase cases[] = {
      {"size field one more", Bmp(100, 1), FP_ERR_LOGO_FILE},
      {"size field one less", Bmp(100, -1), FP_ERR_LOGO_FILE},
      {"not BM", notBm, FP_ERR_LOGO_FILE},
      {"six bytes", std::string("BM\x06\0\0\0", 6), FP_ERR_LOGO_FILE},
      {"empty", "", FP_ERR_LOGO_FILE},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(dir.WriteFile("bad.bmp", c.content));
    EXPECT_EQ(c.result, fp.UploadLogo(2, (dir / "bad.bmp").c_str()));
  }
  EXPECT_EQ(FP_ERR_INPUT, fp.UploadLogo(2, (dir / "missing.bmp").c_str()));
  EXPECT_EQ(FP_ERR_INPUT, fp.UploadLogo(2, nullptr));
  // A pipe opens but has no size to read.
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  const std::string pipePath = "/proc/self/fd/" + std::to_string(pipeFds[0]);
  EXPECT_EQ(FP_ERR_INPUT, fp.UploadLogo(2, pipePath.c_str()));
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_TRUE(line.HostBytes().empty()) << Hex(line.HostBytes());
}

TEST_F(StreamTest, RefusedLogoResendsNothing) {
  const std::string path = dir / "logo.bmp";
  ASSERT_TRUE(test_support::WriteFile(path, Bmp(120)));
  const struct {
    uint8_t refusal;
    FpResult result;
  } cases[] = {{0x15, FP_ERR_NAK}, {0x0E, FP_ERR_CANNOT_COMPLETE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // A framed command first, so there is a last frame that could be resent.
    line.Now(Cat({kPingsOk, ShortAnswer('0', '0')}));
    const uint8_t name[] = {'x'};
    ASSERT_EQ(FP_OK, fp.SendNamedData("N", name, 1));
    line.ForgetHost();
    line.Now({c.refusal});
    EXPECT_EQ(c.result, fp.UploadLogo(4, path.c_str()));
    EXPECT_EQ("\x02" "97M4" + Bmp(120), S(line.HostBytes()));
    EXPECT_EQ(0, fp.m_busy);
  }
}

TEST_F(StreamTest, ALateAnswerOnTheLineIsNotTakenForTheLogos) {
  const std::string path = dir / "logo.bmp";
  ASSERT_TRUE(test_support::WriteFile(path, Bmp(120)));
  const struct {
    const char* what;
    Bytes late;    // on the line before the logo goes out
    Bytes answer;  // the printer's answer to the logo
    FpResult result;
  } cases[] = {
      {"accepted after a late refusal", ShortAnswer('3', '1'), ShortAnswer('0', '0'), FP_OK},
      {"refused after a late success", ShortAnswer('0', '0'), {0x0E}, FP_ERR_CANNOT_COMPLETE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    line.ForgetHost();
    line.Now(c.late);
    line.TickMs();  // the late answer is on the line
    line.At(line.Elapsed() + 50, c.answer);
    EXPECT_EQ(c.result, fp.UploadLogo(4, path.c_str()));
    EXPECT_EQ("\x02" "97M4" + Bmp(120), S(line.HostBytes()));
    EXPECT_EQ(0, line.Unread() + fp.m_serial.Pending());
    EXPECT_EQ(0, fp.m_busy);
  }
}

// A line nobody reads: the driver's writes fill it, and time passes only
// in the driver's waits.
class StillLine : public LinkClock {
 public:
  StillLine() { previous_ = SetLinkClock(this); }
  ~StillLine() override { SetLinkClock(previous_); }
  uint32_t TickMs() override { return now_; }
  void SleepMs(unsigned ms) override { now_ += ms; }
  bool WaitReadable(int, unsigned ms) override {
    now_ += ms ? ms : 1;
    return false;
  }
  uint32_t now_ = 0;
  test_support::Pty pty;

 private:
  LinkClock* previous_ = nullptr;
};

TEST(LogoWrite, AWriteTheLineNeverTakesEndsAfterItsLineTimeAndThreeSeconds) {
  StillLine still;
  ASSERT_TRUE(still.pty.ok());
  ScratchDir dir{"stream_test_"};
  const std::string bmp = Bmp(100000);
  ASSERT_TRUE(dir.WriteFile("big.bmp", bmp));
  CLumoFP fp;
  ASSERT_EQ(FP_OK, fp.OpenPort(still.pty.Path().c_str(), 115200));
  const unsigned baud = fp.m_serial.LineBaud();
  ASSERT_GT(baud, 0u);
  const uint32_t limit = static_cast<uint32_t>((bmp.size() + 5) * 10 * 1000 / baud + 3000);
  EXPECT_EQ(FP_ERR_TIMEOUT, fp.UploadLogo(5, (dir / "big.bmp").c_str()));
  EXPECT_GE(still.now_, limit);
  EXPECT_LE(still.now_, limit + 20);
  EXPECT_EQ(0, fp.m_busy);
}

// A port takes a logo into its queue long before it is on the line: the
// printer's time to answer counts from when the logo can have left it, at
// the speed the port says, or at the one the driver was opened with when
// that is slower (a bridge that says 38400 in front of a 9600 line). An
// answer that comes then is the logo's, and the next command gets its own.
TEST(LogoAnswer, TheWindowOpensOnceTheLogoCanHaveLeftTheLine) {
  ScratchDir dir{"stream_test_"};
  const struct {
    speed_t says;
    int opened;     // the baud rate OpenPort is given
    unsigned baud;  // the line's time is counted at
  } speeds[] = {{B9600, 9600, 9600},   {B2400, 9600, 2400},     {B38400, 9600, 9600},
                {B38400, 0, 38400},    {B38400, 115200, 38400}};
  for (const auto& sp : speeds) {
    for (const size_t size : {size_t{2000}, size_t{5822}, size_t{12000}, size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << sp.opened << " baud opened, " << sp.baud << " counted, "
                                      << size << " bytes");
      ScriptedLine line;
      ASSERT_TRUE(line.ok());
      const int fd = open(line.Path(), O_RDWR | O_NOCTTY);
      termios t{};
      ASSERT_TRUE(fd >= 0 && tcgetattr(fd, &t) == 0);
      cfsetispeed(&t, sp.says);
      cfsetospeed(&t, sp.says);
      ASSERT_EQ(0, tcsetattr(fd, TCSANOW, &t));
      close(fd);
      g_sequence = 0;
      CLumoFP fp;
      ASSERT_EQ(FP_OK, fp.OpenPort(line.Path(), sp.opened));
      ASSERT_TRUE(dir.WriteFile("logo.bmp", Bmp(size)));
      const uint32_t onLine = static_cast<uint32_t>((size + 5) * 10 * 1000 / sp.baud);
      const uint32_t answerAt = line.Elapsed() + onLine + 50;
      line.At(answerAt, ShortAnswer('0', '0'));
      EXPECT_EQ(FP_OK, fp.UploadLogo(3, (dir / "logo.bmp").c_str()));
      EXPECT_EQ(answerAt, line.Elapsed());
      // A printer that says nothing is given up 3 s after that moment.
      const uint32_t silentFrom = line.Elapsed();
      EXPECT_EQ(FP_ERR_TIMEOUT, fp.UploadLogo(3, (dir / "logo.bmp").c_str()));
      EXPECT_GE(line.Elapsed() - silentFrom, onLine + g_answerTimeoutMs);
      EXPECT_LE(line.Elapsed() - silentFrom, onLine + g_answerTimeoutMs + 5);
      line.Now(kPingsOk);
      ASSERT_EQ(FP_OK, fp.SendCommand(0x20, false, nullptr, 0));
      line.Now(DataAnswer(g_sequence, 0x20, "next"));
      uint8_t data[kMaxAnswerData] = {};
      uint8_t len = 0;
      ASSERT_EQ(FP_OK, fp.ReadAnswer(data, &len));
      EXPECT_EQ("next", std::string(reinterpret_cast<char*>(data), len));
    }
  }
}

using OnPeer = cmdtest::DriverOnPeer;

TEST_F(OnPeer, NameCutAndPaddedToSixThenAtMost101Bytes) {
  std::string data150;
  for (int i = 0; i < 150; ++i) data150 += static_cast<char>(i);  // zero bytes too
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data150.data());
  const struct {
    const char* name;
    int length;
    std::string sent;
  } cases[] = {
      {"ABCDEFGH", 150, "ABCDEF" + data150.substr(0, 101)},
      {"ABCDEF", 101, "ABCDEF" + data150.substr(0, 101)},
      {"AB", 3, "AB    " + data150.substr(0, 3)},
      {"", 0, Blanks(6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Clear();
    EXPECT_EQ(FP_OK, fp.SendNamedData(c.name, bytes, c.length));
    uint8_t cmd = 0;
    EXPECT_EQ(c.sent, OnlyRequest(&cmd));
    EXPECT_EQ('F', cmd);
  }
  peer.Clear();
  EXPECT_EQ(FP_ERR_INPUT, fp.SendNamedData(nullptr, bytes, 1));
  EXPECT_EQ(FP_ERR_INPUT, fp.SendNamedData("A", nullptr, 1));
  EXPECT_EQ(FP_ERR_INPUT, fp.SendNamedData("A", bytes, -1));
  peer.Status('F', 0x41);
  EXPECT_EQ(0x41, fp.SendNamedData("A", bytes, 1));
  EXPECT_EQ("F", peer.Commands());
}

TEST_F(OnPeer, FromAFileItsFirst101Bytes) {
  ScratchDir dir{"stream_test_"};
  const std::string content = std::string(150, 'z').replace(0, 3, "abc");
  ASSERT_TRUE(dir.WriteFile("data.bin", content));
  ASSERT_TRUE(dir.WriteFile("empty.bin", ""));
  EXPECT_EQ(FP_OK, fp.SendNamedDataFromFile("NAME", (dir / "data.bin").c_str()));
  EXPECT_EQ("NAME  " + content.substr(0, 101), OnlyRequest());
  peer.Clear();
  EXPECT_EQ(FP_ERR_INPUT, fp.SendNamedDataFromFile("NAME", (dir / "empty.bin").c_str()));
  EXPECT_EQ(FP_ERR_INPUT, fp.SendNamedDataFromFile("NAME", (dir / "missing").c_str()));
  EXPECT_EQ(FP_ERR_INPUT, fp.SendNamedDataFromFile(nullptr, (dir / "data.bin").c_str()));
  EXPECT_EQ(FP_ERR_INPUT, fp.SendNamedDataFromFile("NAME", nullptr));
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(OnPeer, ALargeLogoThroughASlowLineIsTakenWhole) {
  ScratchDir dir{"stream_test_"};
  const std::string bmp = Bmp(300000);  // many times what the line holds at once
  ASSERT_TRUE(dir.WriteFile("big.bmp", bmp));
  peer.ReadLogosSlowly(4096, 1);
  EXPECT_EQ(FP_OK, fp.UploadLogo(6, (dir / "big.bmp").c_str()));
  uint8_t cmd = 0;
  const std::string got = OnlyRequest(&cmd);
  EXPECT_EQ('M', cmd);
  EXPECT_TRUE(got == "6" + bmp) << got.size() << " bytes";
}

TEST_F(OnPeer, ClockFromLocalTime) {
  const struct {
    int year, month, day, hour, minute, second;
    std::string sent;  // empty: 257, nothing sent
  } cases[] = {
      {2024, 1, 5, 9, 7, 3, "05-01-24 09:07:03"},
      {2000, 1, 1, 0, 0, 0, "01-01-00 00:00:00"},
      {2099, 12, 31, 23, 59, 59, "31-12-99 23:59:59"},
      {1999, 12, 31, 23, 59, 59, ""},
      {2100, 1, 1, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    peer.Clear();
    FixedLocalTime local(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(c.sent.empty() ? FP_ERR_INPUT : FP_OK, fp.SetClockFromLocalTime());
    uint8_t cmd = 0;
    if (c.sent.empty()) {
      EXPECT_TRUE(peer.Requests().empty());
    } else {
      EXPECT_EQ(c.sent, OnlyRequest(&cmd));
      EXPECT_EQ('H', cmd);
    }
  }
}

}  // namespace
