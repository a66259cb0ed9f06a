// Progress lines on standard output and the stop file of long operations.
#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "config.h"
#include "run_state.h"
#include "util.h"

namespace {

constexpr int kBarCells = 50;
constexpr int kBandCycle = 100;  // the counter band fills in 50 lines and empties in the next 50

int g_progressStart = 0;
int g_progressEnd = 0;
int g_progressLast = -1;
std::string g_stopFilePath;

void PrintPercentBar(int p) {
  char cells[kBarCells + 1];
  const int h = p / 2;
  for (int i = 0; i < kBarCells; ++i) {
    if (p < 0) cells[i] = ' ';
    else if (i == h && p < 100) cells[i] = '>';
    else if (i <= h) cells[i] = '=';
    else cells[i] = ' ';
  }
  cells[kBarCells] = '\0';
  printf("%3d%% [%s]\r", p, cells);
}

void PrintCounterBar(unsigned value, int b) {
  char cells[kBarCells + 1];
  for (int i = 0; i < kBarCells; ++i) {
    bool filled = b <= 49 ? i <= b : i >= b - 49;
    cells[i] = filled ? '=' : ' ';
  }
  cells[kBarCells] = '\0';
  printf("%10u [%s]\r", value, cells);
}

}  // namespace

int BeginProgress(const std::string& title, int start, int end) {
  printf("%s\n", title.c_str());
  g_progressStart = start;
  g_progressEnd = end;
  g_progressLast = -1;
  std::string path;
  if (ConfigGet(DeviceSection(), "StopSync", path, kPathSize) <= 0) path = "/tmp/.stop_" + DeviceSection();
  g_stopFilePath = ExpandPath(path);
  // A stop file left by an earlier stop must not end this operation at once.
  struct stat st;
  if (lstat(g_stopFilePath.c_str(), &st) == 0) unlink(g_stopFilePath.c_str());
  return 1;
}

void StepProgress(int active, int value) {
  if (!active) return;
  if (g_progressStart != 0 || g_progressEnd != 0) {
    const long long span = static_cast<long long>(g_progressEnd) - g_progressStart;
    const long long done = static_cast<long long>(value) - g_progressStart;
    // An empty range counts as finished once the value reaches it.
    long long p = span != 0 ? 100 * done / span : (done >= 0 ? 100 : 0);
    if (p > 1000000) p = 1000000;
    if (p < -1000000) p = -1000000;
    if (static_cast<int>(p) == g_progressLast) return;
    g_progressLast = static_cast<int>(p);
    PrintPercentBar(g_progressLast);
  } else {
    PrintCounterBar(static_cast<unsigned>(value), g_progressLast);
    if (++g_progressLast >= kBandCycle) g_progressLast = 0;
  }
  fflush(stdout);
}

void EndProgress(int active) {
  if (active) printf("\n");
}

int PollStopFile(int active) {
  if (!active) return 0;
  struct stat st;
  if (lstat(g_stopFilePath.c_str(), &st) == 0) {
    printf("\n");
    return 0;
  }
  return active;
}

void ProgressHook(int, int) {}
