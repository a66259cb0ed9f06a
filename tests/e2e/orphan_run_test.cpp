// A karvo whose console has gone: nobody reads its output any more, and the
// run must still end as it would have, not die at its next line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::KarvoE2E;

// Runs karvo in the folder with its standard output and error on a pipe whose
// reader has closed, as a console killed mid-run leaves them; its wait status.
int RunWithReaderGone(const karvo_test::KarvoDir& dir) {
  int p[2];
  if (pipe(p) != 0) return -1;
  close(p[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(p[1], 1);
    dup2(p[1], 2);
    if (chdir(dir.Dir().c_str()) != 0) _exit(126);
    execl(KARVO_BIN, KARVO_BIN, "-f", "cmd.xml", "-o", "cmd.out", "-l", "karvo.log",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  int ws = -1;
  if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
  return ws;
}

// Its error line finds no reader; the result file and the log line, which
// tell the next console what happened, are still written.
TEST_F(KarvoE2E, RunWhoseOutputPipeHasNoReaderStillWritesItsResult) {
  ASSERT_TRUE(dir.WriteFile("cmd.xml", CommandXml("Command=\"Izhod\"")));
  const int ws = RunWithReaderGone(dir);
  ASSERT_TRUE(WIFEXITED(ws)) << "ended by signal " << (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
  EXPECT_EQ(WEXITSTATUS(ws), 36);
  EXPECT_EQ(dir.ResultFile(), karvo_test::ResultText(36, "Unknown command &quot;Izhod&quot;."));
  ASSERT_EQ(dir.LogLines().size(), 1u);
  EXPECT_EQ(karvo_test::LogField(dir.LogLines()[0], 1), "Unknown command \"Izhod\".");
}

}  // namespace
