// karvo's log line: appended to a file, a character device or a FIFO being read, and never
// waited for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::KarvoDir;

enum class Reader { kNone, kReading, kFull };

struct Place {
  const char* what;
  std::function<void(const std::string&)> make;
  Reader reader;  // a reader holds the FIFO open, having let it fill up or not
  bool line;      // the lines land: in the file, or with the FIFO's reader
};

void MakeFifo(const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }

const Place kPlaces[] = {
    {"a FIFO nobody reads", MakeFifo, Reader::kNone, false},
    {"a FIFO being read", MakeFifo, Reader::kReading, true},
    {"a full FIFO being read", MakeFifo, Reader::kFull, false},
    {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }, Reader::kNone,
     false},
    {"a socket", [](const std::string& p) { ASSERT_TRUE(test_support::MakeSocketFile(p)); },
     Reader::kNone, false},
    {"/dev/null", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
     Reader::kNone, false},
    {"a file", [](const std::string&) {}, Reader::kNone, true},
};

// The reading end of the place's FIFO, opened before the run; for the full FIFO, its pipe
// filled with 'x' up to the last byte it takes.
class FifoReader {
 public:
  FifoReader(const Place& place, const std::string& path) {
    if (place.reader == Reader::kNone) return;
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd_, 0) << strerror(errno);
    if (place.reader != Reader::kFull) return;
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0) << strerror(errno);
    if (writer < 0) return;
    const std::string chunk(4096, 'x');
    for (size_t size : {chunk.size(), size_t{1}}) {
      ssize_t n;
      while ((n = write(writer, chunk.data(), size)) > 0) filled_ += static_cast<size_t>(n);
    }
    close(writer);
    EXPECT_GT(filled_, 0u);
  }
  ~FifoReader() {
    if (fd_ >= 0) close(fd_);
  }

  // What the run wrote into the FIFO, after the filling, which must be there whole.
  std::string Landed() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got.substr(0, filled_), std::string(filled_, 'x'));
    return got.size() > filled_ ? got.substr(filled_) : std::string();
  }

 private:
  int fd_ = -1;
  size_t filled_ = 0;
};

// What the run left for whoever reads its log: the file's text or what the FIFO's reader
// got.
std::string LandedText(const Place& place, const std::string& path, FifoReader& reader) {
  if (place.reader != Reader::kNone) return reader.Landed();
  return place.line ? test_support::ReadFile(path) : std::string();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// Whatever stands in the log's place when karvo ends, the run ends at once with its own
// status and result file: a FIFO nobody reads, a full one or a socket would otherwise hold
// it for good after the document was printed. A file, a character device and a FIFO being
// read get the line, the FIFO the whole line or none.
TEST(LogFile, NothingInTheLogsPlaceHoldsTheRun) {
  for (const Place& c : kPlaces) {
    SCOPED_TRACE(c.what);
    KarvoDir dir;
    dir.WriteConf("");  // no port: the run ends with 35
    dir.WriteFile("cmd.xml", CommandXml("Command=\"report\" Type=\"X\""));
    const std::string log = dir / "k.log";
    c.make(log);
    FifoReader reader(c, log);
    test_support::RunOptions options;
    options.cwd = dir.Dir();
    options.timeoutMs = 10000;
    test_support::RunResult r = test_support::RunProgram(
        KARVO_BIN, {"-f", "cmd.xml", "-o", "cmd.out", "-l", log}, options);
    EXPECT_EQ(r.status, 35) << r.err;
    EXPECT_LT(r.wall, 10.0);
    EXPECT_NE(dir.ReadFile("cmd.out").find("ErrorCode=\"35\""), std::string::npos);
    const std::string landed = LandedText(c, log, reader);
    if (c.line) {
      EXPECT_EQ(LinesOf(landed).size(), 1u) << landed;
      const std::string tail = "\t265 (0x0109) - Fiscal Printer device cannot be found.\tcmd.xml\t\n";
      ASSERT_GT(landed.size(), tail.size());
      EXPECT_EQ(landed.substr(landed.size() - tail.size()), tail);
    } else {
      EXPECT_EQ(landed, "");
    }
  }
}

// The operation log is written between the printer's steps: a FIFO in its
// place would stop the run with the cash half registered.
class OpLogFile : public karvo_test::KarvoE2E {};

TEST_F(OpLogFile, NothingInItsPlaceHoldsTheRun) {
  for (const Place& c : kPlaces) {
    SCOPED_TRACE(c.what);
    const std::string opLog = dir / "op.log";
    unlink(opLog.c_str());
    rmdir(opLog.c_str());
    c.make(opLog);
    FifoReader reader(c, opLog);
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(CommandXml("Command=\"cashin\"", "<Cash Amount=\"5\"/>"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.wall, 10.0);
    EXPECT_EQ(karvo_test::Frames(emu.Requests()).size(), 2u);  // the status, the cash once
    std::vector<std::string> messages;
    for (const std::string& line : LinesOf(LandedText(c, opLog, reader))) {
      const size_t device = line.find('\t');
      ASSERT_NE(device, std::string::npos) << line;
      const size_t message = line.find('\t', device + 1);
      ASSERT_NE(message, std::string::npos) << line;
      messages.push_back(line.substr(message + 1));
    }
    if (c.line) {
      EXPECT_EQ(messages,
                (std::vector<std::string>{"BeginFiscalReceipt\tCASH_IN", "PrintRecCash\t5.00"}));
    } else {
      EXPECT_EQ(messages, std::vector<std::string>());
    }
  }
}

}  // namespace
