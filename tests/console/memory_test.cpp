// The console out of memory while it forms a path. Allocations with new fail here while
// g_fail_new is set; every other allocation of the test program is as usual.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "conf.h"

namespace {
volatile bool g_fail_new = false;
}  // namespace

void* operator new(size_t size) {
  void* p = g_fail_new ? nullptr : malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

struct Ended {
  int status;
  std::string out;
};

// Runs step in a child with new failing; its exit status and standard output.
template <typename Step>
Ended out_of_memory_in(Step step) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], STDOUT_FILENO);
    close(p[0]);
    g_fail_new = true;
    step();
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {status, out};
}

TEST(OutOfMemory, FormingAPathSaysSoAndEndsWith101) {
  const std::string path = "~/in/" + std::string(100, 'x');
  for (int which = 0; which < 2; ++which) {
    Ended e = out_of_memory_in([&] {
      if (which == 0) expand(path);
      else add_trailing_slash(path);
    });
    EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 101) << which << " " << e.status;
    EXPECT_EQ(e.out, "Cannot allocate memory\n") << which;
  }
}

}  // namespace
