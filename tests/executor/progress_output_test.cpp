/*
 * Checks the terminal progress display byte for byte. BeginProgress prints the title and a newline
 * and returns a flag. StepProgress redraws one carriage-return-ended line: a right-aligned head
 * and a 50-cell bar. PollStopFile watches a stop file, and EndProgress ends the line. Each test
 * takes its stop-file path from a device name unique to its process, and a zero flag makes every
 * later call print nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config.h"
#include "progress.h"
#include "run_state.h"
#include "scratch_dir.h"

namespace {

// Builds the 50 cells of a bar: the filled part, then the '>' tip unless mark is zero, then
// blanks. Callers pick lengths that add up to 50.
std::string Bar(const std::string& filled, char mark, size_t blanks) {
  std::string s = filled;
  if (mark) s += mark;
  return s + std::string(blanks, ' ');
}

// One redraw as StepProgress writes it; the trailing carriage return lets the next redraw
// overwrite this one.
std::string Percent(const char* head, const std::string& cells) {
  return std::string(head) + " [" + cells + "]\r";
}

// Runs fn with standard output captured.
template <typename F>
std::string Captured(F fn) {
  testing::internal::CaptureStdout();
  fn();
  // Flushes so that output still buffered in stdout is caught before the capture ends.
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

class ProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    // Drops any loaded configuration, so a StopSync from an earlier test cannot move the stop
    // file.
    ConfigFree();
    g_deviceName = "ProgTest" + std::to_string(getpid());
    stop_ = "/tmp/.stop_" + g_deviceName;
    unlink(stop_.c_str());
  }
  void TearDown() override {
    unlink(stop_.c_str());
    ConfigFree();
    g_deviceName.clear();
  }
  std::string stop_;
};

using test_support::Exists;

void Touch(const std::string& path) { std::ofstream(path) << "\n"; }

}  // namespace

TEST_F(ProgressTest, PercentLinesByteForByte) {
  // Each cell stands for 2 percent, so 100 in 0..200 is 50%: 25 '=', the tip and 24 blanks. At
  // 100% or more (30 in 0..10 is 300%) the bar is all '=' with no tip. A negative percent (5 in
  // 10..20 is -50%) leaves it blank. Percent truncates, so 1 in 0..3 is 33% with 16 cells.
  struct Case {
    int start, end, value;
    std::string line;
  } cases[] = {
      {0, 200, 100, Percent(" 50%", Bar(std::string(25, '='), '>', 24))},
      {0, 100, 0, Percent("  0%", Bar("", '>', 49))},
      {0, 100, 100, Percent("100%", std::string(50, '='))},
      {0, 100, 99, Percent(" 99%", Bar(std::string(49, '='), '>', 0))},
      {0, 10, 30, Percent("300%", std::string(50, '='))},
      {10, 20, 5, Percent("-50%", std::string(50, ' '))},
      {10, 20, 9, Percent("-10%", std::string(50, ' '))},
      {0, 3, 1, Percent(" 33%", Bar(std::string(16, '='), '>', 33))},
  };
  for (const Case& c : cases) {
    std::string out = Captured([&] {
      int active = BeginProgress("Sync", c.start, c.end);
      StepProgress(active, c.value);
    });
    EXPECT_EQ(out, "Sync\n" + c.line) << c.start << " " << c.end << " " << c.value;
  }
}

// A line is drawn only when the whole percent changes: 101 of 200 is still 50% and draws nothing,
// while 104 is 52% with 26 cells.
TEST_F(ProgressTest, SamePercentPrintsOnce) {
  std::string out = Captured([] {
    int active = BeginProgress("Sync", 0, 200);
    StepProgress(active, 100);
    StepProgress(active, 100);
    StepProgress(active, 101);
    StepProgress(active, 104);
  });
  EXPECT_EQ(out, "Sync\n" + Percent(" 50%", Bar(std::string(25, '='), '>', 24)) +
                     Percent(" 52%", Bar(std::string(26, '='), '>', 23)));
}

// With start equal to end, a value below the end shows 0% and one at the end shows 100%.
TEST_F(ProgressTest, EmptyRangeDoesNotDivideByZero) {
  std::string out = Captured([] {
    int active = BeginProgress("Sync", 5, 5);
    StepProgress(active, 4);
    StepProgress(active, 5);
  });
  EXPECT_EQ(out, "Sync\n" + Percent("  0%", Bar("", '>', 49)) + Percent("100%", std::string(50, '=')));
}

// With the range 0..0 StepProgress draws a counter: the value right-aligned in ten columns and a
// band that changes on every step, so each of the 202 steps yields one line.
TEST_F(ProgressTest, CounterBandFillsAndEmpties) {
  std::vector<std::string> lines;
  std::string out = Captured([] {
    int active = BeginProgress("Downloading EJ report", 0, 0);
    for (int i = 1; i <= 202; ++i) StepProgress(active, i * 256);
  });
  ASSERT_EQ(out.compare(0, 22, "Downloading EJ report\n"), 0);
  size_t pos = 22;
  while (pos < out.size()) {
    size_t cr = out.find('\r', pos);
    ASSERT_NE(cr, std::string::npos);
    lines.push_back(out.substr(pos, cr - pos));
    pos = cr + 1;
  }
  ASSERT_EQ(lines.size(), 202u);
  auto line = [](unsigned value, const std::string& cells) {
    char head[16];
    snprintf(head, sizeof head, "%10u", value);
    return std::string(head) + " [" + cells + "]";
  };
  // The band cycles every 100 steps. Step k up to 51 has k-1 '=' (step 51, value 13056, is full).
  // It then empties from the left: step 52 has one blank and step 100 has one '='. Step 101 starts
  // over blank, so step 202 matches step 102.
  EXPECT_EQ(lines[0], line(256, std::string(50, ' ')));
  EXPECT_EQ(lines[1], line(512, "=" + std::string(49, ' ')));
  EXPECT_EQ(lines[50], line(51 * 256, std::string(50, '=')));
  EXPECT_EQ(lines[51], line(52 * 256, " " + std::string(49, '=')));
  EXPECT_EQ(lines[99], line(100 * 256, std::string(49, ' ') + "="));
  EXPECT_EQ(lines[100], line(101 * 256, std::string(50, ' ')));
  EXPECT_EQ(lines[101], line(102 * 256, "=" + std::string(49, ' ')));
  EXPECT_EQ(lines[201], line(202 * 256, "=" + std::string(49, ' ')));
}

// Polling with a zero flag reports 0, and EndProgress with a live flag writes only the newline.
TEST_F(ProgressTest, InactiveFlagPrintsNothing) {
  std::string out = Captured([] {
    StepProgress(0, 10);
    EndProgress(0);
    EXPECT_EQ(PollStopFile(0), 0);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(Captured([] { EndProgress(1); }), "\n");
}

// PollStopFile returns 1 while the stop file is absent and 0 once it appears. BeginProgress
// deletes a stop file left from before, so a stale one cannot end the operation at once.
TEST_F(ProgressTest, DefaultStopFileIsRemovedAtBeginAndEndsTheOperation) {
  Touch(stop_);
  std::string out = Captured([&] {
    int active = BeginProgress("Sync", 0, 10);
    EXPECT_FALSE(Exists(stop_)) << "stale stop file removed";
    EXPECT_EQ(PollStopFile(active), 1);
    Touch(stop_);
    EXPECT_EQ(PollStopFile(active), 0);
  });
  // The newline after the title's line comes from polling, since no StepProgress ran.
  EXPECT_EQ(out, "Sync\n\n");
  EXPECT_TRUE(Exists(stop_)) << "karvo leaves the stop file in place";
}

// A StopSync entry in the device's section replaces the default path, with its variable expanded,
// so only the configured file is removed and watched.
TEST_F(ProgressTest, StopSyncKeyIsExpanded) {
  test_support::ScratchDir dir("progress_test_");
  const std::string conf = dir / "karvo.conf";
  setenv("PROGRESS_TEST_DIR", dir.Dir().c_str(), 1);
  std::ofstream(conf) << "[" << g_deviceName << "]\nStopSync=$PROGRESS_TEST_DIR/stop\n";
  ASSERT_EQ(ConfigLoad(conf), 0);
  const std::string stop = dir / "stop";
  Touch(stop);
  Touch(stop_);
  Captured([&] {
    int active = BeginProgress("Sync", 0, 10);
    EXPECT_FALSE(Exists(stop));
    EXPECT_TRUE(Exists(stop_)) << "the default path is not this device's stop file";
    EXPECT_EQ(PollStopFile(active), 1);
    Touch(stop);
    EXPECT_EQ(PollStopFile(active), 0);
  });
}

TEST_F(ProgressTest, WithoutDeviceTheStopFileIsKalvexFP) {
  // With no device name the path is /tmp/.stop_KalvexFP, shared with other runs. The test notes
  // whether it existed and recreates it afterward, holding only a newline.
  g_deviceName.clear();
  const std::string path = "/tmp/.stop_KalvexFP";
  struct stat st;
  bool had = lstat(path.c_str(), &st) == 0;
  if (!had) Touch(path);
  Captured([&] { BeginProgress("Sync", 0, 10); });
  EXPECT_FALSE(Exists(path));
  if (had) Touch(path);
}
