// karvo's log line: appended to a file or a character device, and never waited for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::KarvoDir;

struct Place {
  const char* what;
  std::function<void(const std::string&)> make;
  bool line;  // the line lands in the file
};

const Place kPlaces[] = {
    {"a FIFO nobody reads", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, false},
    {"a FIFO being read", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }, false},
    {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }, false},
    {"a socket", [](const std::string& p) { ASSERT_TRUE(test_support::MakeSocketFile(p)); }, false},
    {"/dev/null", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); }, false},
    {"a file", [](const std::string&) {}, true},
};

// Opens a reader on the FIFO case's FIFO, else -1.
int ReaderFor(const Place& place, const std::string& path) {
  if (std::string(place.what) != "a FIFO being read") return -1;
  return open(path.c_str(), O_RDONLY | O_NONBLOCK);
}

void ExpectNothingRead(int reader) {
  if (reader < 0) return;
  char buf[256];
  EXPECT_LE(read(reader, buf, sizeof buf), 0) << "a line went into the FIFO";
  close(reader);
}

// Whatever stands in the log's place when karvo ends, the run ends at once with its own
// status and result file: a FIFO or a socket would otherwise hold it for good after the
// document was printed. Only a file or a character device gets the line.
TEST(LogFile, NothingInTheLogsPlaceHoldsTheRun) {
  for (const Place& c : kPlaces) {
    SCOPED_TRACE(c.what);
    KarvoDir dir;
    dir.WriteConf("");  // no port: the run ends with 35
    dir.WriteFile("cmd.xml", CommandXml("Command=\"report\" Type=\"X\""));
    const std::string log = dir / "k.log";
    c.make(log);
    const int reader = ReaderFor(c, log);
    test_support::RunOptions options;
    options.cwd = dir.Dir();
    options.timeoutMs = 10000;
    test_support::RunResult r = test_support::RunProgram(
        KARVO_BIN, {"-f", "cmd.xml", "-o", "cmd.out", "-l", log}, options);
    EXPECT_EQ(r.status, 35) << r.err;
    EXPECT_LT(r.wall, 10.0);
    EXPECT_NE(dir.ReadFile("cmd.out").find("ErrorCode=\"35\""), std::string::npos);
    ExpectNothingRead(reader);
    if (c.line) {
      EXPECT_EQ(dir.ReadLines("k.log").size(), 1u);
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
    const int reader = ReaderFor(c, opLog);
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(CommandXml("Command=\"cashin\"", "<Cash Amount=\"5\"/>"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.wall, 10.0);
    EXPECT_EQ(karvo_test::Frames(emu.Requests()).size(), 2u);  // the status, the cash once
    ExpectNothingRead(reader);
    if (c.line) {
      EXPECT_EQ(dir.OpLogMessages(),
                (std::vector<std::string>{"BeginFiscalReceipt\tCASH_IN", "PrintRecCash\t5.00"}));
    }
  }
}

}  // namespace
