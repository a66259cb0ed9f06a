// cashin / cashout against the emulated printer: frames, operation log,
// the wrapping non-fiscal receipt, bad amounts and resuming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;

// Both kOpen and Cash put this value in their password field, so changing the configured password
// means changing it here.
const std::string kPwd = "    ";  // OperatorPwd unset: four blanks
// The status request opens every run that is not resumed with Continue="1". With Continue="2" it
// is the only frame sent.
const Frame kStatus{' ', ""};
// Opens the wrapping non-fiscal receipt. It appears when a run has two movements, or one movement
// with additional lines, outside RO and without Continue="1".
const Frame kOpen{'.', "1;" + kPwd + ";0"};
const Frame kClose{'/', ""};
// The amount goes in as the already formatted field. A cashin is zero-padded to ten characters,
// for example "0000005.00". A cashout carries the minus sign in the first position, for example
// "-000010.01". The operator defaults to "1".
Frame Cash(const std::string& amount, const std::string& op = "1") {
  return {';', op + ";" + kPwd + ";0;" + amount};
}
// Pads the line with blanks to 34 characters. For example, "Till 2" (6 characters) is followed by
// 28 blanks.
Frame Text(const std::string& text) { return {'7', text + std::string(34 - text.size(), ' ')}; }

// One scenario: the configuration, the command XML, and the exact frames and operation-log lines
// it must produce.
struct CashCase {
  const char* name;
  // Empty means no Country key is written to karvo.conf.
  std::string country;
  std::string root;      // root attributes after Command
  std::string children;
  std::vector<Frame> frames;
  // Each entry is an operation name and its argument, separated by a tab, in the order written.
  std::vector<std::string> opLog;
};

class CashTest : public karvo_test::KarvoE2E {};

TEST_F(CashTest, MovementsWithAndWithoutWrappingReceipt) {
  // Traces: 10.006 rounds to 10.01. 1.005 becomes 1.01 because rounding works on the decimal text,
  // not on the binary double. 12345678 is too wide for a field with decimals, so it is sent bare
  // but logged as 12345678.00. Empty <Cash/> and <AdditionalLine/> elements add nothing.
  // Continue="2" sends only the status and never parses the amounts.
  const std::vector<CashCase> cases = {
      {"single cashout, rounded, not wrapped", "", "Command=\"cashout\"",
       "<Cash Amount=\"10.006\"/>",
       {kStatus, Cash("-000010.01")},
       {"BeginFiscalReceipt\tCASH_OUT", "PrintRecCash\t10.01"}},
      {"rounded from its decimal text, half away from zero", "", "Command=\"cashin\"",
       "<Cash Amount=\"1.005\"/>",
       {kStatus, Cash("0000001.01")},
       {"BeginFiscalReceipt\tCASH_IN", "PrintRecCash\t1.01"}},
      {"a whole amount above 9,999,999.99 goes without decimals", "", "Command=\"cashin\"",
       "<Cash Amount=\"12345678\"/>",
       {kStatus, Cash("12345678")},
       {"BeginFiscalReceipt\tCASH_IN", "PrintRecCash\t12345678.00"}},
      {"operator of the root", "", "Command=\"CashIn\" Operator=\"3\"", "<Cash Amount=\"7\"/>",
       {kStatus, Cash("0000007.00", "3")},
       {"BeginFiscalReceipt\tCASH_IN", "PrintRecCash\t7.00"}},
      {"two movements wrapped", "", "Command=\"cashin\"",
       "<Cash Amount=\"5\"/><Cash/><Cash Amount=\"2.5\"/>",
       {kStatus, kOpen, Cash("0000005.00"), Cash("0000002.50"), kClose},
       {"BeginFiscalReceipt\tCASH_IN", "PrintRecCash\t5.00", "PrintRecCash\t2.50",
        "EndFiscalReceipt"}},
      {"additional line inside the wrap, after the movement", "", "Command=\"cashin\"",
       "<Cash Amount=\"1\"/><AdditionalLine Message=\"Till 2\"/><AdditionalLine/>"
       "<AdditionalLine>Thanks</AdditionalLine>",
       {kStatus, kOpen, Cash("0000001.00"), Text("Till 2"), Text("Thanks"), kClose},
       {"BeginFiscalReceipt\tCASH_IN", "PrintRecCash\t1.00", "EndFiscalReceipt"}},
      {"RO: bare movements", "RO", "Command=\"cashin\"",
       "<Cash Amount=\"5\"/><Cash Amount=\"2.5\"/>",
       {kStatus, Cash("0000005.00"), Cash("0000002.50")},
       {"BeginFiscalReceipt\tCASH_IN", "PrintRecCash\t5.00", "PrintRecCash\t2.50"}},
      {"Continue 1: no cancel, no wrap", "", "Command=\"cashout\" Continue=\"1\"",
       "<Cash Amount=\"5\"/><Cash Amount=\"2\"/>",
       {Cash("-000005.00"), Cash("-000002.00")},
       // nothing counted before the begin line
       {"PrintRecCash\t5.00", "PrintRecCash\t2.00"}},
      {"Continue 2: only the cancel", "", "Command=\"cashin\" Continue=\"2\"",
       "<Cash Amount=\"5\"/><Cash Amount=\"2\"/>", {kStatus}, {}},
      {"Continue 2: amounts are not looked at", "", "Command=\"cashin\" Continue=\"2\"",
       "<Cash Amount=\"5abc\"/>", {kStatus}, {}},
      {"no Cash: nothing sent", "", "Command=\"cashin\"", "<AdditionalLine Message=\"x\"/>", {},
       {}},
  };
  // All cases share one emulator and folder, so each iteration rewrites everything a case reads.
  for (const CashCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration is rewritten every time so the RO case's Country does not carry into later
    // cases.
    dir.WriteConf(emu.Path(), c.country.empty() ? "" : "Country=" + c.country + "\n");
    // Emptied so that OpLogMessages shows only this run's lines.
    dir.WriteFile("op.log", "");
    // Clears the emulator's record so that Requests holds only this run's frames.
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(CommandXml(c.root, c.children));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
    EXPECT_EQ(dir.OpLogMessages(), c.opLog);
    // No case may leave a receipt open: wrapped runs close theirs, and bare movements open none.
    EXPECT_EQ(emu.CurrentDocument().kind, "");
    EXPECT_EQ(dir.ResultFile(),
              "<?xml version=\"1.0\" ?>\n"
              "<KalvexPellinOutput ErrorCode=\"0\" ErrorFP=\"0\" ErrorDescription=\"\" />\n");
  }
}

// The wrap as it is printed: both movements land in one closed non-fiscal document, one line each.
TEST_F(CashTest, WrappedMovementsPrintOneNonFiscalReceipt) {
  karvo_test::RunResult r =
      dir.RunCommand(CommandXml("Command=\"cashin\"", "<Cash Amount=\"5\"/><Cash Amount=\"3\"/>"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<fpemu::PrintedDocument> journal = emu.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].kind, "nonfiscal");
  EXPECT_TRUE(journal[0].closed);
  EXPECT_EQ(journal[0].lines, (std::vector<std::string>{"CASH IN 5.00", "CASH IN 3.00"}));
}

// These refusals come before the status request, so no frame at all is sent. The number after # is
// the position of the failing Cash element, counted from 1.
TEST_F(CashTest, BadAmountsAreRefusedBeforeAnythingIsSent) {
  const struct {
    const char* amounts;  // Cash children
    const char* message;
    std::vector<Frame> frames;
  } cases[] = {
      {"<Cash Amount=\"nan\"/>", "Invalid cash amount #1.", {}},
      {"<Cash Amount=\"inf\"/>", "Invalid cash amount #1.", {}},
      {"<Cash Amount=\"-Infinity\"/>", "Invalid cash amount #1.", {}},
      {"<Cash Amount=\"0x10\"/>", "Invalid cash amount #1.", {}},
      {"<Cash Amount=\"-0x1p4\"/>", "Invalid cash amount #1.", {}},
      {"<Cash Amount=\"5abc\"/>", "Invalid cash amount #1.", {}},
      {"<Cash Amount=\"1e400\"/>", "Invalid cash amount #1.", {}},
      // a negative amount would reverse the movement
      {"<Cash Amount=\"-5\"/>", "Invalid cash amount #1.", {}},
      {"<Cash Amount=\"5\"/><Cash Amount=\"-0.01\"/>", "Invalid cash amount #2.", {}},
      // a good movement before the bad one is not sent either: a corrected
      // file run again would register it twice
      {"<Cash Amount=\"5\"/><Cash Amount=\"5 \"/>", "Invalid cash amount #2.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amounts);
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(CommandXml("Command=\"cashin\"", c.amounts));
    // Exit status 37 marks an input error, as opposed to 39 for a printer-side refusal.
    EXPECT_EQ(r.status, 37);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
    // The last line of karvo.log carries the same message in its field 1.
    std::vector<std::string> log = dir.LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(karvo_test::LogField(log.back(), 1), c.message);
    EXPECT_NE(dir.ResultFile().find("ErrorCode=\"37\""), std::string::npos);
  }
}

// Beyond the field, or with cents above 9,999,999.99 (that field has no
// decimals): refused without a frame, never sent as another amount.
TEST_F(CashTest, AmountBeyondTheFieldIsRefusedWithoutAFrame) {
  // 1e300 does not fit the field at all. The other two have cents above 9,999,999.99, where only
  // whole amounts fit. All three pass validation, so the status request still goes out, and then
  // the run stops with 39 and code 257.
  for (const char* amount : {"1e300", "12345678.90", "10000000.01"}) {
    SCOPED_TRACE(amount);
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(
        CommandXml("Command=\"cashin\"", std::string("<Cash Amount=\"") + amount + "\"/>"));
    EXPECT_EQ(r.status, 39);
    EXPECT_EQ(r.err.rfind("257 (0x0101) - ", 0), 0u) << r.err;
    EXPECT_EQ(Frames(emu.Requests()), std::vector<Frame>{kStatus});
  }
  // The totals show the emulator registered no cash from any of the three runs.
  EXPECT_EQ(emu.GetTotals().cashIn, 0);
}

// A status packet that lost bytes, glued to the cash movement's answer or
// just ahead of it, costs nothing: the amount is registered once, exit 0.
TEST_F(CashTest, ACutStatusPacketBeforeTheAnswerRegistersTheAmountOnce) {
  // Running sum over all eight runs, because the emulator's totals accumulate across runs in the
  // same fixture. After the third run it must be 15; a doubled registration would show 20.
  double registered = 0;
  for (const int bytes : {1, 2, 3, 4}) {
    for (const int ms : {0, 1}) {
      SCOPED_TRACE(std::to_string(bytes) + " packet bytes " + std::to_string(ms) + " ms ahead");
      // The fault is aimed at the first ';' cash-movement command. Its packet size and delay are
      // varied below.
      fpemu::Fault packet{fpemu::FaultKind::StatusPacket, ';', 1, 1};
      packet.packetBytes = bytes;
      packet.delayMs = ms;
      // A fresh fault is added for each run.
      emu.AddFault(packet);
      karvo_test::RunResult r =
          dir.RunCommand(CommandXml("Command=\"cashin\"", "<Cash Amount=\"5\"/>"));
      EXPECT_EQ(r.status, 0) << r.err;
      registered += 5;
      EXPECT_DOUBLE_EQ(emu.GetTotals().cashIn, registered);
    }
  }
}

// A paper-out at every guarded step in turn, then the rerun with the
// reported resume point: one receipt with both movements, closed. Refused
// (0x11), the step is repeated; done (0x10), the rerun starts after it, but
// for the cancel, which starts again from the receipt state it reads.
TEST_F(CashTest, ResumeAfterPaperOutAtEachStep) {
  // Two movements force the wrap, giving five guarded steps in the order of full: status, open,
  // cash 5, cash 3, close.
  const std::string xml =
      CommandXml("Command=\"cashin\"", "<Cash Amount=\"5\"/><Cash Amount=\"3\"/>");
  const std::vector<Frame> full = {kStatus, kOpen, Cash("0000005.00"), Cash("0000003.00"),
                                   kClose};
  const struct {
    char cmd;
    int nth;
  } points[] = {{' ', 1}, {'.', 1}, {';', 1}, {';', 2}, {'/', 1}};
  const struct {
    bool executed;
    uint8_t status;
    const char* text;
  } answers[] = {
      {false, 0x11, "17 (0x0011) {%d} - FP: Paper out; Command: Invalid."},
      {true, 0x10, "16 (0x0010) {%d} - FP: Paper out; Command: OK."},
  };
  for (const auto& answer : answers) {
    for (int step = 0; step < 5; ++step) {
      SCOPED_TRACE(std::string(answer.text) + " at step " + std::to_string(step));
      const char cmd = points[step].cmd;
      const int nth = points[step].nth;
      karvo_test::FailThenResume run(answer.executed
                                         ? karvo_test::ExecutedStatusFault(cmd, nth, answer.status)
                                         : karvo_test::StatusFault(cmd, nth, answer.status));
      ASSERT_TRUE(run.started());
      karvo_test::KarvoDir& d = run.dir;
      fpemu::Emulator& e = run.emu;
      // Where the rerun must start. A refused step repeats, so point equals step. An executed step
      // is skipped, so point is step + 1, except the status/cancel step, which restarts at 0.
      // Example: executed at the first cash (step 2) gives point 3; refused there gives point 2.
      const int point = answer.executed && step > 0 ? step + 1 : step;

      // The first run is made under the fault and must stop with 39.
      karvo_test::RunResult first = run.Fail(xml);
      EXPECT_EQ(first.status, 39);
      char line[128];
      // The reported resume point fills the braces, for example "{3}" for the executed first cash.
      snprintf(line, sizeof line, answer.text, point);
      EXPECT_EQ(first.err, std::string(line) + "\n");
      EXPECT_NE(d.ResultFile().find("ErrorCode=\"39\" ErrorFP=\"" +
                                    std::to_string(answer.status) + "\""),
                std::string::npos);
      // The operation log records the failure as the last line, prefixed with (ERR).
      std::vector<std::string> ops = d.OpLogMessages();
      ASSERT_FALSE(ops.empty());
      EXPECT_EQ(ops.back(), "(ERR)\t" + std::string(line));

      // Emptied so that the rerun's lines can be compared alone.
      d.WriteFile("op.log", "");
      karvo_test::RunResult again = run.Resume(xml, point);
      EXPECT_EQ(again.status, 0) << again.err;
      // The rerun sends only the tail of full from point on. Point 3, for example, sends cash 3
      // and the close.
      EXPECT_EQ(Frames(e.Requests()), std::vector<Frame>(full.begin() + point, full.end()));
      std::vector<fpemu::PrintedDocument> journal = e.Journal();
      // Exactly one document across both runs: the receipt opened by the failing run is carried on
      // by the rerun, not opened a second time.
      ASSERT_EQ(journal.size(), 1u);
      EXPECT_EQ(journal[0].kind, "nonfiscal");
      EXPECT_TRUE(journal[0].closed);
      EXPECT_EQ(journal[0].lines, (std::vector<std::string>{"CASH IN 5.00", "CASH IN 3.00"}));
      EXPECT_EQ(e.CurrentDocument().kind, "");
      // Totals show 8.00: neither movement was lost or registered twice.
      EXPECT_NEAR(e.GetTotals().cashIn, 8.00, 1e-9);
      // only what this run did past its resume point
      std::vector<std::string> expectedOps;
      // Each line corresponds to step index + 1 of full. A line appears only if the rerun starts
      // at or before that step.
      if (point < 2) expectedOps.push_back("BeginFiscalReceipt\tCASH_IN");
      if (point < 3) expectedOps.push_back("PrintRecCash\t5.00");
      if (point < 4) expectedOps.push_back("PrintRecCash\t3.00");
      if (point < 5) expectedOps.push_back("EndFiscalReceipt");
      EXPECT_EQ(d.OpLogMessages(), expectedOps);
    }
  }
}

}  // namespace
