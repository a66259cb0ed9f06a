// One karvo on a port: a second one waits for the port to be let go, and
// gives up before sending anything when it is held for the whole wait.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "clock.h"
#include "karvo_fixture.h"
#include "main_run.h"
#include "run_state.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::KarvoE2E;

const std::string kReport = CommandXml("Command=\"report\" Type=\"DailyX\"");

// The port held as karvo holds it (not inherited by the karvo started here).
class PortHolder {
 public:
  explicit PortHolder(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~PortHolder() { Release(); }
  bool Hold() { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST_F(KarvoE2E, SecondKarvoWaitsUntilThePortIsLetGo) {
  PortHolder other(emu.Path());
  ASSERT_TRUE(other.Hold());
  ASSERT_TRUE(dir.WriteFile("cmd.xml", kReport));
  test_support::RunOptions inDir;
  inDir.cwd = dir.Dir();
  test_support::Child karvo(KARVO_BIN, {"-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"},
                            inDir);
  ASSERT_TRUE(karvo.ok());
  usleep(1500 * 1000);
  EXPECT_TRUE(emu.Exchanges().empty()) << "karvo sent while the port was held";
  other.Release();
  test_support::RunResult r = karvo.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(emu.CountDocuments("report"), 1);
  EXPECT_GE(r.wall, 1.5);
}

// Lets the driver's wait for the port pass at once.
class NoWaitClock : public LinkClock {
 public:
  NoWaitClock() { previous_ = SetLinkClock(this); }
  ~NoWaitClock() override { SetLinkClock(previous_); }
  uint32_t TickMs() override { return now_; }
  void SleepMs(unsigned ms) override { now_ += ms; }
  bool WaitReadable(int fd, unsigned ms) override { return SystemClock().WaitReadable(fd, ms); }

 private:
  uint32_t now_ = 0;
  LinkClock* previous_ = nullptr;
};

// Standard error of this process into a file for the scope.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::string& path) : saved_(dup(2)) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() {
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

TEST_F(KarvoE2E, PortHeldForTheWholeWaitFailsBeforeSending) {
  PortHolder other(emu.Path());
  ASSERT_TRUE(other.Hold());
  ASSERT_TRUE(dir.WriteFile("cmd.xml", kReport));
  std::vector<std::string> args = {"karvo", "-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int status = -1;
  {
    test_support::ScopedCwd here(dir.Dir());
    NoWaitClock clock;
    CapturedStderr err(dir.PathOf("err.txt"));
    ResetRunState();
    status = MainRun(static_cast<int>(args.size()), argv.data());
  }
  const std::string text = "Serial port " + emu.Path() + " is in use by another process.";
  EXPECT_EQ(status, 35);
  EXPECT_EQ(dir.ReadFile("err.txt"), text + "\n");
  EXPECT_EQ(dir.ResultFile(), karvo_test::ResultText(35, text, {}, 265));
  ASSERT_EQ(dir.LogLines().size(), 1u);
  EXPECT_EQ(karvo_test::LogField(dir.LogLines()[0], 1), text);
  EXPECT_TRUE(emu.Exchanges().empty());
  EXPECT_EQ(emu.CountDocuments("report"), 0);
}

}  // namespace
