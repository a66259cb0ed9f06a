// The fpemu program as scripts use it: ready line, fault spec, journal file, SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host_port.h"

using namespace fpemu_test;

namespace {

TEST(FpemuProgram, ServesFaultsAndWritesTheJournalUntilSigterm) {
  if (access(FPEMU_BIN, X_OK) != 0) GTEST_SKIP() << "fpemu not built";
  std::string base = "/tmp/fpemu-prog-" + std::to_string(getpid());
  std::string link = base + ".link", journal = base + ".journal";
  unlink(journal.c_str());
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    execl(FPEMU_BIN, FPEMU_BIN, "--link", link.c_str(), "--journal", journal.c_str(), "--fault",
          "status=0x11,cmd='.',nth=1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string ready;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') ready += c;
  close(out[0]);
  EXPECT_EQ(ready, link);
  {
    HostPort port(link);
    ASSERT_TRUE(port.ok());
    port.Write(Frame(0x21, '.', "1;0000;0"));
    EXPECT_EQ(ShortStatus(port.ReadAnswer()), 0x11);  // one-shot
    port.Write(Frame(0x42, '.', "1;0000;0"));
    EXPECT_EQ(port.ReadAnswer()[0], 0x02);
    port.Write(Frame(0x63, '7', "Hello"));
    EXPECT_EQ(ShortStatus(port.ReadAnswer()), 0);
    port.Write(Frame(0x84, '/', ""));
    EXPECT_EQ(ShortStatus(port.ReadAnswer()), 0);
  }
  kill(pid, SIGTERM);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_NE(access(link.c_str(), F_OK), 0);
  std::ifstream in(journal);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "=== nonfiscal 1 ===\nHello\n=== end ===\n");
  unlink(journal.c_str());
}

}  // namespace
