// report against the emulated printer: every report type, bad types and
// ranges, and the rerun with a resume point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;

// The status request frame with empty data. A plain run sends it before its report command. A
// rerun given -c, or a command with no Type at all, sends none, as the expected frames below show.
const Frame kStatus{' ', ""};

// Adds nothing to the fixture. Each test works through its emulator emu and its working directory
// dir.
class ReportTest : public karvo_test::KarvoE2E {};

TEST_F(ReportTest, EachTypeSendsItsCommand) {
  // Each row gives the report attributes, the one frame the printer must then receive (command
  // byte, data) and the title the emulator prints. Dates go out as DDMMYY and blocks as four
  // digits. For example, Start 2017-01-31 becomes "310117" and End 345 becomes "0345". The
  // unpadded "2024-3-31" still gives "310324".
  const struct {
    const char* attributes;
    Frame report;
    const char* title;  // as the emulated printer heads it
  } cases[] = {
      {"Type=\"DailyX\"", {'|', "X"}, "DAILY X REPORT"},
      {"Type=\"DailyZ\"", {'|', "Z"}, "DAILY Z REPORT"},
      {"Type=\"ItemX\"", {'~', "X"}, "ITEM X REPORT"},
      {"Type=\"ItemZ\"", {'~', "Z"}, "ITEM Z REPORT"},
      {"Type=\"DepartmentX\"", {'v', "X"}, "DEPARTMENT X REPORT"},
      {"Type=\"DepartmentZ\"", {'v', "Z"}, "DEPARTMENT Z REPORT"},
      {"Type=\"Date\" Start=\"2017-01-31\" End=\"2017-02-28\"", {'{', "310117;280217"},
       "DATES REPORT 31-01-17 28-02-17"},
      {"Type=\"DateDetailed\" Start=\"2017-01-31\" End=\"2017-02-28\"", {'z', "310117;280217"},
       "DETAILED DATES REPORT 31-01-17 28-02-17"},
      {"Type=\"Date\" Start=\"2024-03-01\" End=\"2024-3-31\"", {'{', "010324;310324"},
       "DATES REPORT 01-03-24 31-03-24"},
      {"Type=\"Block\" Start=\"1\" End=\"2\"", {'y', "0001;0002"}, "BLOCKS REPORT 0001-0002"},
      {"Type=\"BlockDetailed\" Start=\"1\" End=\"345\"", {'x', "0001;0345"},
       "DETAILED BLOCKS REPORT 0001-0345"},
      {"Type=\"OperatorX;3\"", {'}', "X;3"}, "OPERATOR X REPORT 3"},
      {"Type=\"OperatorZ;1\"", {'}', "Z;1"}, "OPERATOR Z REPORT 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    // Clears the recorded requests so that Requests() holds only this run's frames. The journal is
    // not cleared, so its size is taken before the run.
    emu.ResetRecord();
    size_t printed = emu.Journal().size();
    karvo_test::RunResult r =
        dir.RunCommand(CommandXml(std::string("Command=\"report\" ") + c.attributes));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Exactly two frames, in order: the status request and then the report command.
    EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{kStatus, c.report}));
    std::vector<fpemu::PrintedDocument> journal = emu.Journal();
    // Each report adds one document to the journal. Comparing against the earlier size keeps this
    // check independent of the earlier cases.
    ASSERT_EQ(journal.size(), printed + 1);
    EXPECT_EQ(journal.back().kind, "report");
    EXPECT_EQ(journal.back().title, c.title);
    std::vector<std::string> log = dir.LogLines();
    ASSERT_FALSE(log.empty());
    // Field 1 of the newest log line names the command that ran.
    EXPECT_EQ(karvo_test::LogField(log.back(), 1), "report");
  }
}

// Only a daily Z report writes to the operation log. The X report that follows leaves the single
// entry in place.
TEST_F(ReportTest, OnlyDailyZIsInOperationLog) {
  karvo_test::RunResult r = dir.RunCommand(CommandXml("Command=\"report\" Type=\"DailyZ\""));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.OpLogMessages(), std::vector<std::string>{"PrintZReport"});
  r = dir.RunCommand(CommandXml("Command=\"report\" Type=\"DailyX\""));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.OpLogMessages(), std::vector<std::string>{"PrintZReport"});
}

// Each row is refused with status 37 and the message on stderr. The type must match in full and in
// case, so "dailyz", "Daily" and "Operato" fail. With no Type at all the message shows "(null)"
// and no frame goes out. Refusals that need a Type are made after the status request.
TEST_F(ReportTest, BadTypesAndRangesAreRefused) {
  const struct {
    const char* attributes;
    const char* message;
    std::vector<Frame> frames;
  } cases[] = {
      {"", "Invalid value \"(null)\" for Type attribute.", {}},
      {"Type=\"dailyz\"", "Invalid value \"dailyz\" for Type attribute.", {kStatus}},
      {"Type=\"Daily\"", "Invalid value \"Daily\" for Type attribute.", {kStatus}},
      {"Type=\"Operato\"", "Invalid value \"Operato\" for Type attribute.", {kStatus}},
      {"Type=\"Date\" Start=\"2017-01-01\"",
       "Missing \"Start\" or \"End\" attribute for date report.", {kStatus}},
      {"Type=\"DateDetailed\" End=\"2017-01-01\"",
       "Missing \"Start\" or \"End\" attribute for date report.", {kStatus}},
      {"Type=\"Block\" End=\"3\"", "Missing \"Start\" or \"End\" attribute for report by blocks.",
       {kStatus}},
      {"Type=\"BlockDetailed\" Start=\"3\"",
       "Missing \"Start\" or \"End\" attribute for report by blocks.", {kStatus}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    emu.ResetRecord();
    karvo_test::RunResult r =
        dir.RunCommand(CommandXml(std::string("Command=\"report\" ") + c.attributes));
    EXPECT_EQ(r.status, 37);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
    // The same refusal also appears as an error code in the result file.
    EXPECT_NE(dir.ResultFile().find("ErrorCode=\"37\""), std::string::npos);
  }
}

// Numbers that would wrap into another block or date, and operator data
// longer than a request frame carries, never reach the wire.
TEST_F(ReportTest, OutOfRangeNumbersGiveInputErrorWithoutFrame) {
  // Each of these is refused after the status request: a block End of 70000 or 10000, a negative
  // block Start, and a date whose year or month field is negative. In the accepted cases above,
  // End 345 still goes through as "0345".
  const char* cases[] = {
      "Type=\"Block\" Start=\"12\" End=\"70000\"",
      "Type=\"Block\" Start=\"-1\" End=\"15\"",
      "Type=\"Block\" Start=\"12\" End=\"10000\"",
      "Type=\"Date\" Start=\"-017-01-31\" End=\"2017-02-28\"",
      "Type=\"Date\" Start=\"2017--1-31\" End=\"2017-02-28\"",
  };
  for (const char* attributes : cases) {
    SCOPED_TRACE(attributes);
    emu.ResetRecord();
    karvo_test::RunResult r =
        dir.RunCommand(CommandXml(std::string("Command=\"report\" ") + attributes));
    // Status 39 with error 257. These are input-data errors, distinct from the 37 attribute
    // refusals above.
    EXPECT_EQ(r.status, 39);
    EXPECT_EQ(r.err, "257 (0x0101) - Incorrect input data.\n");
    EXPECT_EQ(Frames(emu.Requests()), std::vector<Frame>{kStatus});
  }
  // operator report data beyond the 219 bytes a request frame carries
  for (size_t length : {220, 300}) {
    SCOPED_TRACE(length);
    emu.ResetRecord();
    // Operator data of 220 or 300 bytes goes past the 219 a request frame carries.
    std::string longData(length, 'X');
    karvo_test::RunResult r =
        dir.RunCommand(CommandXml("Command=\"report\" Type=\"Operator" + longData + "\""));
    EXPECT_EQ(r.status, 39);
    EXPECT_EQ(r.err, "257 (0x0101) - Incorrect input data.\n");
    EXPECT_EQ(Frames(emu.Requests()), std::vector<Frame>{kStatus});
  }
  // 219 bytes still go out (the printer refuses them as data)
  emu.ResetRecord();
  // 219 bytes is the largest data that still goes out. The run's result is not checked, because
  // the printer refuses the data.
  std::string data(219, 'X');
  dir.RunCommand(CommandXml("Command=\"report\" Type=\"Operator" + data + "\""));
  EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{kStatus, {'}', data}}));
  // exactly "Operator": the command without data
  emu.ResetRecord();
  dir.RunCommand(CommandXml("Command=\"report\" Type=\"Operator\""));
  // The type name with nothing after it sends the operator command with empty data.
  EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{kStatus, {'}', ""}}));
}

// The status request is step 0 and the Z report is step 1. With -c 1 only the report frame goes
// out. With -c 2 nothing is sent and nothing is logged.
TEST_F(ReportTest, RerunWithResumePoint) {
  const struct {
    int resumePoint;
    std::vector<Frame> frames;
    std::vector<std::string> opLog;
  } cases[] = {
      {1, {{'|', "Z"}}, {"PrintZReport"}},
      {2, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resumePoint);
    emu.ResetRecord();
    // Empties op.log so that OpLogMessages shows only this run's entries.
    dir.WriteFile("op.log", "");
    karvo_test::RunResult r = dir.RunCommand(CommandXml("Command=\"report\" Type=\"DailyZ\""),
                                             {"-c", std::to_string(c.resumePoint)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
    EXPECT_EQ(dir.OpLogMessages(), c.opLog);
  }
}

TEST_F(ReportTest, PaperOutAtTheReportThenRetry) {
  // Makes the printer answer the first '|' request with status 0x11. The error line shows this as
  // "17 (0x0011)" with resume point {1}.
  emu.AddFault(karvo_test::StatusFault('|', 1, 0x11));
  const std::string xml = CommandXml("Command=\"report\" Type=\"DailyZ\"");
  karvo_test::RunResult first = dir.RunCommand(xml);
  EXPECT_EQ(first.status, 39);
  const std::string line = "17 (0x0011) {1} - FP: Paper out; Command: Invalid.";
  EXPECT_EQ(first.err, line + "\n");
  // The operation log records the failure with an "(ERR)" prefix and a tab.
  EXPECT_EQ(dir.OpLogMessages(), std::vector<std::string>{"(ERR)\t" + line});
  EXPECT_NE(dir.ResultFile().find("ErrorCode=\"39\" ErrorFP=\"17\" ErrorDescription=\"" + line +
                                  "\""),
            std::string::npos)
      << dir.ResultFile();

  emu.ClearFaults();
  emu.ResetRecord();
  dir.WriteFile("op.log", "");
  // Resuming at the point from the error line skips the status request and prints the report once.
  karvo_test::RunResult again = dir.RunCommand(xml, {"-c", "1"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{{'|', "Z"}}));
  EXPECT_EQ(dir.OpLogMessages(), std::vector<std::string>{"PrintZReport"});
}

TEST_F(ReportTest, SyntaxErrorCarriesNoResumePoint) {
  // With status 0x04 the error line carries no braces, so there is no resume point to rerun from.
  emu.AddFault(karvo_test::StatusFault('~', 1, 0x04));
  karvo_test::RunResult r = dir.RunCommand(CommandXml("Command=\"report\" Type=\"ItemX\""));
  EXPECT_EQ(r.status, 39);
  EXPECT_EQ(r.err, "4 (0x0004) - FP: OK; Command: Syntax error.\n");
}

}  // namespace
