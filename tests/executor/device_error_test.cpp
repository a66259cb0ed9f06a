// The printer error line, ErrorFP and the operation log of a failed step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device_error.h"
#include "dispatch.h"
#include "run_state.h"
#include "scratch_dir.h"

namespace {

class DeviceErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_errorText.clear();
    g_errorFP = 0;
    g_opCounter = 0;
    g_resumePoint = 0;
    g_deviceName = "FP1";
    g_opLogFile = dir_ / "op.log";
  }
  void TearDown() override {
    g_opLogFile.clear();
    g_deviceName.clear();
    g_opCounter = g_resumePoint = 0;
  }
  std::vector<std::string> OpLog() const { return dir_.ReadLines("op.log"); }
  // Runs ReportDeviceError with the counter at `counter`; returns stderr.
  std::string Report(int code, int counter, int resumePoint, int* status = nullptr,
                     ErrorSource source = ErrorSource::kAnswer) {
    g_opCounter = counter;
    g_resumePoint = resumePoint;
    ::testing::internal::CaptureStderr();
    int s = ReportDeviceError(code, source);
    if (status) *status = s;
    return ::testing::internal::GetCapturedStderr();
  }
  test_support::ScratchDir dir_{"karvo_deverr_"};
};

struct LineCase {
  int code;
  int counter;      // g_opCounter after the failed step was counted
  int resumePoint;  // -c
  const char* line;
  ErrorSource source = ErrorSource::kAnswer;
};

TEST_F(DeviceErrorTest, PrinterErrorLineCarriesResumePointOnlyWhenRetryable) {
  const LineCase cases[] = {
      {266, 3, 0, "266 (0x010a) {2} - The Fiscal Printer is busy; Try again later."},
      {269, 1, 0, "269 (0x010d) {0} - "},
      // paper out, command OK: done, so the rerun starts after it; the 16 of
      // a ready ping (the closing wait) repeats the wait
      {16, 4, 0, "16 (0x0010) {4} - FP: Paper out; Command: OK."},
      {16, 4, 0, "16 (0x0010) {3} - FP: Paper out; Command: OK.", ErrorSource::kReadyPing},
      {17, 2, 0, "17 (0x0011) {1} - FP: Paper out; Command: Invalid."},
      {31, 5, 0, "31 (0x001f) {4} - FP: Paper out; Command: 0x0F."},
      // with -c 5 the failing step numbered 7 was sent
      {266, 8, 5, "266 (0x010a) {7} - "},
      // other codes never carry one
      {15, 3, 0, "15 (0x000f) - "},
      {32, 3, 0, "32 (0x0020) - "},
      {0x04, 3, 0, "4 (0x0004) - FP: OK; Command: Syntax error."},
      {258, 3, 0, "258 (0x0102) - Timeout while waiting for fiscal printer response."},
      {265, 0, 0, "265 (0x0109) - Fiscal Printer device cannot be found."},
      // nothing counted yet, or the failing step was skipped
      {266, 0, 0, "266 (0x010a) - "},
      {16, 3, 3, "16 (0x0010) - "},
      {16, 2, 3, "16 (0x0010) - "},
      // a read that decides step 3: the step is still to do, and a rerun
      // that skipped the step starts where it did
      {16, 4, 0, "16 (0x0010) {3} - FP: Paper out; Command: OK.", ErrorSource::kDecidedByRead},
      {266, 4, 0, "266 (0x010a) {3} - ", ErrorSource::kDecidedByRead},
      {16, 4, 4, "16 (0x0010) {4} - ", ErrorSource::kDecidedByRead},
      {266, 2, 3, "266 (0x010a) {3} - ", ErrorSource::kDecidedByRead},
      {258, 2, 3, "258 (0x0102) - ", ErrorSource::kDecidedByRead},
      {0x04, 4, 0, "4 (0x0004) - ", ErrorSource::kDecidedByRead},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    g_errorText.clear();
    int status = 0;
    std::string err = Report(c.code, c.counter, c.resumePoint, &status, c.source);
    EXPECT_EQ(status, EXIT_DEVICE_ERROR);
    EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(g_errorText + "\n", err);
    EXPECT_EQ(g_errorFP, c.code);
  }
}

TEST_F(DeviceErrorTest, CodeZeroDoesNothing) {
  g_errorFP = 7;
  EXPECT_EQ(Report(0, 3, 0), "");
  EXPECT_EQ(g_errorFP, 7);
  EXPECT_TRUE(g_errorText.empty());
  EXPECT_TRUE(OpLog().empty());
}

TEST_F(DeviceErrorTest, FirstErrorTextStaysLastCodeIsErrorFP) {
  std::string first = Report(266, 3, 0);
  std::string second = Report(258, 4, 0);
  EXPECT_EQ(g_errorText + "\n", first);
  EXPECT_EQ(second.rfind("258 (0x0102) - ", 0), 0u);
  EXPECT_EQ(g_errorFP, 258);
}

TEST_F(DeviceErrorTest, ErrorGoesToOperationLogWithTimestampAndDevice) {
  Report(17, 2, 0);
  std::vector<std::string> lines = OpLog();
  ASSERT_EQ(lines.size(), 1u);
  // 2024-01-31T12:00:00 TAB FP1 TAB (ERR) TAB line
  ASSERT_GT(lines[0].size(), 20u);
  EXPECT_EQ(lines[0][4], '-');
  EXPECT_EQ(lines[0][10], 'T');
  EXPECT_EQ(lines[0][19], '\t');
  EXPECT_EQ(lines[0].substr(20), "FP1\t(ERR)\t17 (0x0011) {1} - FP: Paper out; Command: Invalid.");
}

TEST_F(DeviceErrorTest, OperationLogOnlyPastResumePoint) {
  struct {
    int counter, resumePoint;
    bool written;
  } cases[] = {{0, 0, false}, {1, 0, true}, {3, 3, false}, {4, 3, true}, {2, 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.counter) + " / -c " + std::to_string(c.resumePoint));
    std::remove((dir_ / "op.log").c_str());
    g_opCounter = c.counter;
    g_resumePoint = c.resumePoint;
    WriteOpLog("PrintRecCash\t%.2lf", 10.0);
    std::vector<std::string> lines = OpLog();
    ASSERT_EQ(lines.size(), c.written ? 1u : 0u);
    if (c.written) {
      EXPECT_EQ(lines[0].substr(20), "FP1\tPrintRecCash\t10.00");
    }
  }
}

TEST_F(DeviceErrorTest, EmptyDeviceNameLeavesEmptyField) {
  g_deviceName.clear();
  g_opCounter = 1;
  WriteOpLog("EndFiscalReceipt");
  std::vector<std::string> lines = OpLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(19), "\t\tEndFiscalReceipt");
}

TEST_F(DeviceErrorTest, MissingFolderDisablesOperationLogSilently) {
  g_opLogFile = dir_ / "no/such/op.log";
  std::string err = Report(266, 1, 0);
  EXPECT_EQ(err.rfind("266 (0x010a) {0} - ", 0), 0u);
  EXPECT_TRUE(g_opLogFile.empty());
}

TEST(ResumeCounterTest, GuardedStepsBelowResumePointAreSkipped) {
  // -c 2 over guarded, counted, guarded, guarded: performs the third and fourth
  g_resumePoint = 2;
  g_opCounter = 0;
  std::vector<bool> performed;
  performed.push_back(GuardedStep());
  CountedStep();
  performed.push_back(GuardedStep());
  performed.push_back(GuardedStep());
  EXPECT_EQ(performed, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(g_opCounter, 4);

  int calls = 0;
  g_opCounter = 0;
  EXPECT_EQ(RunGuarded([&] { return ++calls, 0; }), 0);  // k 0: skipped
  EXPECT_EQ(RunGuarded([&] { return ++calls, 0; }), 0);  // k 1: skipped
  EXPECT_EQ(calls, 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunGuarded([&] { return ++calls, 266; }), EXIT_DEVICE_ERROR);  // k 2: sent, failed
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(err.rfind("266 (0x010a) {2} - ", 0), 0u) << err;
  g_resumePoint = 0;
  g_opCounter = 0;
  g_errorText.clear();
  g_errorFP = 0;
}

}  // namespace
