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

// Whatever stands in the log's place when karvo ends, the run ends at once with its own
// status and result file: a FIFO or a socket would otherwise hold it for good after the
// document was printed. Only a file or a character device gets the line.
TEST(LogFile, NothingInTheLogsPlaceHoldsTheRun) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    bool line;  // the line lands in the file
  } cases[] = {
      {"a FIFO nobody reads", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
       false},
      {"a FIFO being read", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
       false},
      {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }, false},
      {"a socket", [](const std::string& p) { ASSERT_TRUE(test_support::MakeSocketFile(p)); },
       false},
      {"/dev/null", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
       false},
      {"a file", [](const std::string&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KarvoDir dir;
    dir.WriteConf("");  // no port: the run ends with 35
    dir.WriteFile("cmd.xml", CommandXml("Command=\"report\" Type=\"X\""));
    const std::string log = dir / "k.log";
    c.make(log);
    int reader = -1;
    if (std::string(c.what) == "a FIFO being read") {
      reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    }
    test_support::RunOptions options;
    options.cwd = dir.Dir();
    options.timeoutMs = 10000;
    test_support::RunResult r = test_support::RunProgram(
        KARVO_BIN, {"-f", "cmd.xml", "-o", "cmd.out", "-l", log}, options);
    EXPECT_EQ(r.status, 35) << r.err;
    EXPECT_LT(r.wall, 10.0);
    EXPECT_NE(dir.ReadFile("cmd.out").find("ErrorCode=\"35\""), std::string::npos);
    if (reader >= 0) {
      char buf[256];
      EXPECT_LE(read(reader, buf, sizeof buf), 0) << "a line went into the FIFO";
      close(reader);
    }
    struct stat st;
    ASSERT_EQ(lstat(log.c_str(), &st), 0);
    if (c.line) {
      EXPECT_EQ(dir.ReadLines("k.log").size(), 1u);
    }
  }
}

}  // namespace
