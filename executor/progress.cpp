// Progress lines on standard output and the stop file of long operations.
#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "device_keys.h"
#include "paths.h"
#include "run_state.h"

namespace {

constexpr int kBarCells = 50;
constexpr int kBandCycle = 100;  // the counter band fills in 50 lines and empties in the next 50

// The operation in progress, each value as a run starts with it.
struct Progress {
  int start = 0;
  int end = 0;
  int last = -1;  // the percentage shown last, or the counter band's cell
  std::string stopFilePath;
};
Progress g_progress;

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
  g_progress.start = start;
  g_progress.end = end;
  g_progress.last = -1;
  g_progress.stopFilePath = StopFilePath(DeviceText(device_key::kStopSync), g_deviceName);
  // A stop file left by an earlier stop must not end this operation at once.
  struct stat st;
  if (lstat(g_progress.stopFilePath.c_str(), &st) == 0) unlink(g_progress.stopFilePath.c_str());
  return 1;
}

void StepProgress(int active, int value) {
  if (!active) return;
  if (g_progress.start != 0 || g_progress.end != 0) {
    const long long span = static_cast<long long>(g_progress.end) - g_progress.start;
    const long long done = static_cast<long long>(value) - g_progress.start;
    // An empty range counts as finished once the value reaches it.
    long long p = span != 0 ? 100 * done / span : (done >= 0 ? 100 : 0);
    if (p > 1000000) p = 1000000;
    if (p < -1000000) p = -1000000;
    if (static_cast<int>(p) == g_progress.last) return;
    g_progress.last = static_cast<int>(p);
    PrintPercentBar(g_progress.last);
  } else {
    PrintCounterBar(static_cast<unsigned>(value), g_progress.last);
    if (++g_progress.last >= kBandCycle) g_progress.last = 0;
  }
  fflush(stdout);
}

void EndProgress(int active) {
  if (active) printf("\n");
}

int PollStopFile(int active) {
  if (!active) return 0;
  struct stat st;
  if (lstat(g_progress.stopFilePath.c_str(), &st) == 0) {
    printf("\n");
    return 0;
  }
  return active;
}

void ProgressHook(int, int) {}

void ResetProgressState() { g_progress = Progress(); }
