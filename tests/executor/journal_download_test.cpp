// The journal download byte by byte against a scripted printer on the
// virtual clock: line layouts, the end line, over-long lines, the silence
// limit, and the link and the export file given back on every way out.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "config.h"
#include "driver/link_sim.h"
#include "fp_emulator.h"
#include "handlers.h"
#include "lumo_fp.h"
#include "run_state.h"
#include "scratch_dir.h"

namespace {

constexpr uint8_t kSeq = 0x21;  // the scripted lines carry any SEQ

Bytes Line(const std::string& text, uint8_t cmd = '|') { return DataAnswer(kSeq, cmd, text); }
Bytes Text(const std::string& t) { return Bytes(t.begin(), t.end()); }
const Bytes kEnd3 = Line("", '@');  // '@' at index 3
const Bytes kEnd4 = Line("@");      // '@' at index 4
const Bytes kAccepted = ShortAnswer('0', '0');

// True when this process still has path open.
bool OpenHere(const std::string& path) {
  char want[PATH_MAX];
  if (!realpath(path.c_str(), want)) return false;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target) == want) return true;
  }
  return false;
}

struct Download {
  int status = -1;
  int result = -1;
  std::string out;      // standard output
  std::string file;     // the export file afterwards
  std::string error;    // the run's error text
  std::string err;      // standard error
};

class JournalDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigFree();
    g_deviceName = "EjTest" + std::to_string(getpid());
    g_errorText.clear();
    g_opCounter = 0;
  }
  void TearDown() override {
    g_fiscalPrinter.ClosePort();
    g_deviceName.clear();
    g_errorText.clear();
  }
  // Runs the download of request into path with the printer already open;
  // checks the link and the file are given back.
  Download Run(const std::string& request, const std::string& path, bool silent = false) {
    Download d;
    g_errorText.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.status = DownloadJournal(&d.result, request, path, silent);
    d.out = testing::internal::GetCapturedStdout();
    d.err = testing::internal::GetCapturedStderr();
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) d.file = test_support::ReadFile(path);
    d.error = g_errorText;
    EXPECT_EQ(g_fiscalPrinter.m_busy, 0);
    EXPECT_FALSE(OpenHere(path));
    return d;
  }
  test_support::ScratchDir dir{"karvo_ej_"};
};

TEST_F(JournalDownload, LinesOfTheStreamAndTheEnd) {
  const Bytes longLine = Cat({{0x02, 0xFF, kSeq, '|'}, Bytes(300, 'x'), {'5', '5', 0x0A}});
  const struct {
    const char* what;
    Bytes stream;       // after the short answer of '|'
    std::string file;   // what the export file holds
    int unread;         // bytes of the stream left in the port
  } cases[] = {
      {"a ten-byte line writes its three text bytes", Cat({Line("ABC"), kEnd3}), "ABC\r\n", 3},
      {"every line in order, an empty one too", Cat({Line("one"), Line(""), Line("three"), kEnd3}),
       "one\r\n\r\nthree\r\n", 3},
      {"the end line with its mark as text", Cat({Line("A"), kEnd4}), "A\r\n", 3},
      {"an '@' further in is text", Cat({Line("a@b"), Line("x@"), kEnd3}), "a@b\r\nx@\r\n", 3},
      {"a line of six bytes or fewer joins the next",
       Cat({{0x02, 0x22, kSeq, '|', 0x0A}, Line("Z"), kEnd3}),
       std::string("\n\x02\x24\x21|Z\r\n", 8), 3},
      {"an over-long line is cut at the buffer, the rest to its line feed dropped",
       Cat({longLine, Line("next"), kEnd3}), std::string(252, 'x') + "\r\nnext\r\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLine line;
    ASSERT_TRUE(g_fiscalPrinter.OpenPort(line.Path(), 0) == FP_OK);
    line.Now(Cat({kPingsOk, kAccepted, c.stream}));
    const Download d = Run("J0;*", dir / "ej.txt");
    EXPECT_EQ(d.status, 0) << d.error;
    EXPECT_EQ(d.file, c.file);
    EXPECT_EQ(line.Unread() + g_fiscalPrinter.m_serial.Pending(), c.unread);
    // The request went out once, as it stands.
    EXPECT_EQ(line.HostBytes(),
              Cat({kPingPresent, kPingReady, RequestFrame(g_sequence, '|', Text("J0;*"))}));
    g_fiscalPrinter.ClosePort();
  }
}

const char kTitle[] = "Downloading EJ report\n";

TEST_F(JournalDownload, EveryWayOutGivesBackTheLinkAndTheFile) {
  const std::string tooLong = dir / std::string(600, 'n');
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, Bytes>> script;  // after the pings, at virtual ms
    std::string path;
    int status;
    std::string error;  // its beginning
    std::string file;
    std::string out;
    bool sent;           // '|' went out
    uint32_t elapsed;    // virtual ms at the end
  } cases[] = {
      {"done", {{0, Cat({kAccepted, Line("A"), kEnd3})}}, dir / "ej.txt", 0, "", "A\r\n",
       std::string(kTitle) + "\n", true, 0},
      {"silence up to the limit is waited out",
       {{0, Cat({kAccepted, Line("A")})}, {kJournalSilenceMs, Cat({Line("B"), kEnd3})}},
       dir / "ej.txt", 0, "", "A\r\nB\r\n", std::string(kTitle) + "\n", true, kJournalSilenceMs},
      {"a printer that stops mid-line times out after the limit",
       {{0, Cat({kAccepted, Line("A"), Bytes{0x02, 0x24, kSeq}})}}, dir / "ej.txt", 38,
       "Timeout", "A\r\n", std::string(kTitle) + "\n", true, kJournalSilenceMs + 1},
      {"refused", {{0, ShortAnswer('1', '1')}}, dir / "keep.txt", 39, "17 (0x0011) - ",
       "kept\n", "", true, 0},
      {"export file cannot be opened", {{0, Cat({kAccepted, Line("A"), kEnd3})}},
       dir / "no/ej.txt", 38, dir / "no/ej.txt: No such file or directory", "", "", true, 0},
      {"export file cannot be written", {{0, Cat({kAccepted, Line("A"), kEnd3})}}, "/dev/full",
       38, "I/O Error", "", std::string(kTitle) + "\n", true, 0},
      {"a path too long to keep", {{0, Cat({kAccepted, kEnd3})}}, tooLong, 38,
       tooLong.substr(0, 200), "", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLine line;
    ASSERT_TRUE(g_fiscalPrinter.OpenPort(line.Path(), 0) == FP_OK);
    ASSERT_TRUE(dir.WriteFile("keep.txt", "kept\n"));
    line.Now(kPingsOk);
    for (const auto& s : c.script) line.At(s.first, s.second);
    const Download d = Run("J0;*", c.path);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(d.error.find('{'), std::string::npos);
    EXPECT_EQ(d.file, c.file);
    EXPECT_EQ(d.out, c.out);
    EXPECT_EQ(line.HostBytes().size() > 4, c.sent);
    EXPECT_EQ(line.Elapsed(), c.elapsed);
    g_fiscalPrinter.ClosePort();
  }
}

TEST_F(JournalDownload, TooLongNamesTheWholePath) {
  ScriptedLine line;
  ASSERT_TRUE(g_fiscalPrinter.OpenPort(line.Path(), 0) == FP_OK);
  // As written, or once expanded.
  setenv("KARVO_EJ_FOLDER", ("/tmp/" + std::string(100, 'f')).c_str(), 1);
  for (const std::string& path :
       {"/tmp/" + std::string(507, 'q'), "$KARVO_EJ_FOLDER/" + std::string(450, 'h')}) {
    const Download d = Run("J0;*", path);
    EXPECT_EQ(d.status, 38);
    EXPECT_EQ(d.err, path + ": File name too long\n");
    EXPECT_EQ(d.error, (path + ": File name too long").substr(0, 511));
  }
  EXPECT_TRUE(line.HostBytes().empty());
  unsetenv("KARVO_EJ_FOLDER");
}

TEST_F(JournalDownload, SilentShowsNoProgress) {
  ScriptedLine line;
  ASSERT_TRUE(g_fiscalPrinter.OpenPort(line.Path(), 0) == FP_OK);
  line.Now(Cat({kPingsOk, kAccepted, Repeat(Line(std::string(40, 's')), 20), kEnd3}));
  const Download d = Run("J0;*", dir / "ej.txt", true);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, "");
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += std::string(40, 's') + "\r\n";
  EXPECT_EQ(d.file, lines);
}

// The emulated printer stalls for good in the middle of the journal; the
// clock lets the silence pass at once after a short real wait.
class SkippingClock : public LinkClock {
 public:
  SkippingClock() { previous_ = SetLinkClock(this); }
  ~SkippingClock() override { SetLinkClock(previous_); }
  uint32_t TickMs() override { return SystemClock().TickMs() + skipped; }
  void SleepMs(unsigned ms) override { SystemClock().SleepMs(ms); }
  bool WaitReadable(int fd, unsigned ms) override {
    const unsigned real = ms < kRealMs ? ms : kRealMs;
    if (SystemClock().WaitReadable(fd, real)) return true;
    skipped += ms - real;
    return false;
  }
  uint32_t skipped = 0;

 private:
  static constexpr unsigned kRealMs = 1000;
  LinkClock* previous_ = nullptr;
};

TEST_F(JournalDownload, StalledPrinterEndsWithTimeout) {
  fpemu::Emulator emu;
  ASSERT_TRUE(emu.Start());
  fpemu::PrintedDocument doc;
  doc.kind = "fiscal";
  doc.number = 7;
  doc.date = "010324";
  doc.lines = {"Bread 1.20", "TOTAL 1.20"};
  emu.AddPrintedDocument(doc);
  fpemu::Fault stall{fpemu::FaultKind::StreamStall};
  stall.command = '|';
  stall.line = 3;
  emu.AddFault(stall);
  ASSERT_TRUE(g_fiscalPrinter.OpenPort(emu.Path().c_str(), 0) == FP_OK);
  SkippingClock clock;
  const Download d = Run("J0;*", dir / "ej.txt");
  EXPECT_EQ(d.status, 38);
  EXPECT_EQ(d.error, "Timeout");
  EXPECT_EQ(d.file, "DOC 0000007 fiscal 01-03-24\r\nBread 1.20\r\n");
  EXPECT_GE(clock.skipped, kJournalSilenceMs - 1000);
}

// The system clock, counting its readings and the waits that found input
// (each is followed by one read of the port).
class CountingClock : public LinkClock {
 public:
  CountingClock() { previous_ = SetLinkClock(this); }
  ~CountingClock() override { SetLinkClock(previous_); }
  uint32_t TickMs() override {
    ++readings;
    return SystemClock().TickMs();
  }
  void SleepMs(unsigned ms) override { SystemClock().SleepMs(ms); }
  bool WaitReadable(int fd, unsigned ms) override {
    const bool ready = SystemClock().WaitReadable(fd, ms);
    reads += ready;
    return ready;
  }
  int readings = 0;
  int reads = 0;

 private:
  LinkClock* previous_ = nullptr;
};

// A journal that comes two bytes at a time costs one look at the clock for
// each piece the port hands over, not two.
TEST_F(JournalDownload, LooksAtTheClockOnceForEachPiece) {
  // At 38400 a busy machine that reads late still takes the pieces in a few
  // hundred reads (at 115200 they pile up into a few dozen).
  fpemu::Options slow;
  slow.baud = 38400;
  slow.fifoBytes = 2;
  fpemu::Emulator emu(slow);
  ASSERT_TRUE(emu.Start());
  std::string expect;
  for (int i = 1; i <= 20; ++i) {
    fpemu::PrintedDocument doc;
    doc.kind = "fiscal";
    doc.number = i;
    doc.date = "010324";
    doc.lines = {"Bread 1.20", "Milk 2.00", "TOTAL 3.20"};
    emu.AddPrintedDocument(doc);
  }
  ASSERT_TRUE(g_fiscalPrinter.OpenPort(emu.Path().c_str(), 0) == FP_OK);
  CountingClock clock;
  const Download d = Run("J0;*", dir / "ej.txt", true);
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.file.find("DOC 0000020 fiscal 01-03-24\r\nBread 1.20\r\n"), std::string::npos);
  ASSERT_GT(clock.reads, 100);
  // The pings and the request's answer take a few more.
  EXPECT_LE(clock.readings, clock.reads + 30)
      << clock.readings << " clock readings for " << clock.reads << " reads";
}

}  // namespace
