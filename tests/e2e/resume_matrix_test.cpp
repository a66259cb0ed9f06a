// Resuming a receipt: a paper-out or a busy printer at every printer step of
// a 3-item receipt in turn, then a rerun with the resume point of the error
// line. The paper must show one receipt, every item and payment once, closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using fpemu::Fault;
using fpemu::FaultKind;
using karvo_test::CommandXml;
using karvo_test::FailThenResume;
using karvo_test::ResumePointOf;

const std::string kReceipt =
    CommandXml("Command=\"receipt\"",
               "<Item Description=\"Item one\" Price=\"1\"/>"
               "<Item Description=\"Item two\" Price=\"2\" Quantity=\"2\"/>"
               "<Item Description=\"Item three\" Price=\"3\"/>"
               "<Payment Type=\"1\" Amount=\"2.5\"/>");  // the remainder, 5.50, in cash

// The full run sends d ' ' 0 1 1 1 3 3 5 3 5 8, waits, then r q. Counter
// slots: cancel 0, open 1, items 2-4, total 5, payment read 6-7, payment 8,
// remainder read 9-10, remainder 11, close 12, wait 13.
struct Injection {
  const char* name;
  Fault fault;
  int resumePoint;  // the number in braces of the error line
};

Fault PaperOutOn(char cmd, int nth) { return {FaultKind::Status, uint8_t(cmd), nth, 1, 0x11}; }
// A total read refused as illegal while out of paper (0x12).
Fault PaperOutRefusal(char cmd, int nth) {
  return {FaultKind::Status, uint8_t(cmd), nth, 1, 0x12};
}
// Done, then out of paper (0x10): the rerun starts after the step.
Fault DoneThenPaperOut(char cmd, int nth) {
  return {FaultKind::ExecutedStatus, uint8_t(cmd), nth, 1, 0x10};
}
// The printer stays out of paper for one ready ping after cmd: the operation
// after it finds the printer busy (266), or the closing wait sees paper out.
Fault BusyAfter(char cmd, int nth) {
  Fault f{FaultKind::PaperOutAfter, uint8_t(cmd), nth, 1, 0};
  f.readyPings = 1;
  return f;
}

const Injection kInjections[] = {
    {"paper out: cancelling", PaperOutOn(' ', 1), 0},
    {"paper out: opening", PaperOutOn('0', 1), 1},
    {"paper out: item 1", PaperOutOn('1', 1), 2},
    {"paper out: item 2", PaperOutOn('1', 2), 3},
    {"paper out: item 3", PaperOutOn('1', 3), 4},
    {"paper out: total", PaperOutOn('3', 1), 5},
    {"paper out: total before the payment", PaperOutOn('3', 2), 7},
    {"paper out: payment", PaperOutOn('5', 1), 8},
    {"paper out: total before the remainder", PaperOutOn('3', 3), 10},
    {"paper out: remainder", PaperOutOn('5', 2), 11},
    {"paper out: close", PaperOutOn('8', 1), 12},
    {"paper out: closing wait", BusyAfter('8', 1), 13},
    {"busy: cancelling", BusyAfter('d', 1), 0},
    {"busy: opening", BusyAfter(' ', 1), 1},
    {"busy: item 1", BusyAfter('0', 1), 2},
    {"busy: item 2", BusyAfter('1', 1), 3},
    {"busy: item 3", BusyAfter('1', 2), 4},
    {"busy: total", BusyAfter('1', 3), 5},
    {"busy: payment", BusyAfter('3', 2), 8},
    {"busy: remainder", BusyAfter('3', 3), 11},
    {"busy: close", BusyAfter('5', 2), 12},
    {"paper out, illegal: total", PaperOutRefusal('3', 1), 5},
    {"paper out, illegal: total before the payment", PaperOutRefusal('3', 2), 7},
    {"paper out, illegal: total before the remainder", PaperOutRefusal('3', 3), 10},
    // The cancel acts by the receipt state it reads: the rerun cancels anew.
    {"done, paper out: cancelling", DoneThenPaperOut(' ', 1), 0},
    {"done, paper out: opening", DoneThenPaperOut('0', 1), 2},
    {"done, paper out: item 1", DoneThenPaperOut('1', 1), 3},
    {"done, paper out: item 2", DoneThenPaperOut('1', 2), 4},
    {"done, paper out: item 3", DoneThenPaperOut('1', 3), 5},
    {"done, paper out: total", DoneThenPaperOut('3', 1), 6},
    {"done, paper out: total before the payment", DoneThenPaperOut('3', 2), 8},
    {"done, paper out: payment", DoneThenPaperOut('5', 1), 9},
    {"done, paper out: total before the remainder", DoneThenPaperOut('3', 3), 11},
    {"done, paper out: remainder", DoneThenPaperOut('5', 2), 12},
    {"done, paper out: close", DoneThenPaperOut('8', 1), 13},
};

int Occurrences(const fpemu::PrintedDocument& doc, const std::string& text) {
  int n = 0;
  for (const std::string& line : doc.lines) n += line.find(text) != std::string::npos;
  return n;
}

void FailAndResume(const Injection& injection, const std::string& conf = "",
                   const std::string& kind = "fiscal", int totalSlot = 5) {
  SCOPED_TRACE(injection.name);
  FailThenResume run(injection.fault, conf);
  ASSERT_TRUE(run.started());
  const fpemu::Emulator& emu = run.emu;

  karvo_test::RunResult first = run.Fail(kReceipt);
  ASSERT_EQ(first.status, 39) << first.err;
  int point = ResumePointOf(first.err);
  ASSERT_EQ(point, injection.resumePoint) << first.err;

  karvo_test::RunResult rerun = run.Resume(kReceipt, point);
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.err, "");

  EXPECT_EQ(emu.CurrentDocument().kind, "") << "receipt left open";
  std::vector<fpemu::PrintedDocument> journal = emu.Journal();
  ASSERT_EQ(journal.size(), 1u);
  const fpemu::PrintedDocument& doc = journal[0];
  EXPECT_EQ(doc.kind, kind);
  EXPECT_TRUE(doc.closed);
  EXPECT_FALSE(doc.cancelled);
  EXPECT_EQ(Occurrences(doc, "Item one"), 1);
  EXPECT_EQ(Occurrences(doc, "Item two"), 1);
  EXPECT_EQ(Occurrences(doc, "Item three"), 1);
  EXPECT_EQ(Occurrences(doc, "Card"), 1);
  EXPECT_EQ(Occurrences(doc, "Cash"), 1);
  EXPECT_NEAR(emu.GetTotals().dailySales, 8.00, 1e-9);
  EXPECT_NE(run.dir.ResultFile().find("ReceiptNumber=\"000001\""), std::string::npos)
      << run.dir.ResultFile();
  // The receipt's total, or none when the rerun began past the total read.
  if (point <= totalSlot)
    EXPECT_NE(run.dir.ResultFile().find("Total=\"8.00\""), std::string::npos) << run.dir.ResultFile();
  else
    EXPECT_EQ(run.dir.ResultFile().find("Total="), std::string::npos) << run.dir.ResultFile();
}

TEST(ResumeMatrix, EveryStepOnceAfterARerunWithTheResumePoint) {
  for (const Injection& injection : kInjections) FailAndResume(injection);
}

// PA adds a receipt-state read after each total read (slots 6, 9 and 13).
// On a rerun past the payments nothing is due and the reads are refused as
// illegal; their slots must still count, or the close would be skipped.
TEST(ResumeMatrix, PaReceiptStateReadsKeepTheirSlots) {
  const Injection injections[] = {
      {"PA paper out: state read after the payment's total", PaperOutOn('r', 2), 9},
      {"PA paper out: remainder", PaperOutOn('5', 2), 14},
      {"PA paper out: close", PaperOutOn('8', 1), 15},
      {"PA paper out: closing wait", BusyAfter('8', 1), 16},
  };
  for (const Injection& injection : injections)
    FailAndResume(injection, "Country=PA\n", "document");
}

// Continue 1 carries on in the receipt left open from the failed step on.
TEST(ResumeMatrix, ContinueOneWithTheResumePoint) {
  FailThenResume run(PaperOutOn('1', 2));
  ASSERT_TRUE(run.started());
  karvo_test::RunResult first = run.Fail(kReceipt);
  ASSERT_EQ(first.status, 39);
  ASSERT_EQ(ResumePointOf(first.err), 3) << first.err;  // cancel, open, item 1

  const std::string cont = CommandXml("Command=\"receipt\" Continue=\"1\"",
                                      "<Item Description=\"Item one\" Price=\"1\"/>"
                                      "<Item Description=\"Item two\" Price=\"2\" Quantity=\"2\"/>"
                                      "<Item Description=\"Item three\" Price=\"3\"/>"
                                      "<Payment Type=\"1\" Amount=\"2.5\"/>");
  // Without cancel and opening the items count from 0: item two is 1.
  karvo_test::RunResult rerun = run.Resume(cont, 1);
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  std::vector<fpemu::PrintedDocument> journal = run.emu.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(Occurrences(journal[0], "Item one"), 1);
  EXPECT_EQ(Occurrences(journal[0], "Item two"), 1);
  EXPECT_EQ(Occurrences(journal[0], "Item three"), 1);
  EXPECT_TRUE(journal[0].closed);
}

// A resume point beyond the close skips it; the run must not end in success
// with the receipt still open.
TEST(ResumeMatrix, ResumePointPastTheCloseIsNoSuccess) {
  FailThenResume run(PaperOutOn('1', 2));
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.Fail(kReceipt).status, 39);

  karvo_test::RunResult rerun = run.Resume(kReceipt, 40);
  EXPECT_EQ(rerun.status, 39);
  EXPECT_EQ(rerun.err, "Receipt still open: the resume point lies past its closing.\n");
  EXPECT_EQ(run.emu.CurrentDocument().kind, "fiscal");
  EXPECT_NE(run.dir.ResultFile().find("ErrorCode=\"39\""), std::string::npos);
}

// A -c beyond the steps of a file that was already done prints nothing and
// reports no success with numbers of an earlier document.
TEST(ResumeMatrix, ResumePointBeyondTheLastStepIsRefused) {
  const struct {
    std::string xml;
    const char* point;
  } cases[] = {
      {kReceipt, "15"},  // 14 steps, 0 to 13
      {CommandXml("Command=\"cashin\"", "<Cash Amount=\"5\"/><Cash Amount=\"3\"/>"), "6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    fpemu::Emulator emu;
    ASSERT_TRUE(emu.Start());
    karvo_test::KarvoDir dir;
    dir.WriteConf(emu.Path());
    ASSERT_EQ(dir.RunCommand(c.xml).status, 0);
    const size_t printed = emu.Journal().size();

    karvo_test::RunResult rerun = dir.RunCommand(c.xml, {"-c", c.point});
    EXPECT_EQ(rerun.status, 37);
    const std::string text =
        std::string("Resume point ") + c.point + " lies beyond the last step of the command.";
    EXPECT_EQ(rerun.err, text + "\n");
    EXPECT_EQ(dir.ResultFile(), "<?xml version=\"1.0\" ?>\n"
                                "<KalvexPellinOutput ErrorCode=\"37\" ErrorFP=\"0\" "
                                "ErrorDescription=\"" + text + "\" />\n");
    EXPECT_EQ(karvo_test::LogField(dir.LogLines().back(), 1), text);
    EXPECT_EQ(emu.Journal().size(), printed);
    emu.Stop();
  }
}

// A receipt left open, then a command whose cancel reads the receipt state
// and is answered "paper out, command OK": nothing was cancelled. The rerun
// the error line points at cancels the receipt and does the command.
TEST(ResumeMatrix, CancelAnsweredPaperOutIsDoneByTheRerun) {
  const struct {
    const char* name;
    std::string xml;
    std::vector<std::string> printed;  // the kinds of the documents after the cancelled one
  } cases[] = {
      {"receipt", kReceipt, {"fiscal"}},
      {"receipt, Continue 2", CommandXml("Command=\"receipt\" Continue=\"2\""), {}},
      {"cashin", CommandXml("Command=\"cashin\"", "<Cash Amount=\"5\"/>"), {"cash"}},
      {"nonfiscal", CommandXml("Command=\"nonfiscal\"", "<Print Data=\"one\"/>"), {"nonfiscal"}},
      {"report", CommandXml("Command=\"report\" Type=\"DailyX\""), {"report"}},
      {"directio", CommandXml("Command=\"directio\"", "<DirectIO Object=\"p\"/>"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailThenResume run(PaperOutOn('1', 2));
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.Fail(kReceipt).status, 39);
    ASSERT_EQ(run.emu.CurrentDocument().kind, "fiscal");
    run.emu.ClearFaults();
    run.emu.AddFault(DoneThenPaperOut(' ', 1));

    karvo_test::RunResult failed = run.Fail(c.xml);
    EXPECT_EQ(failed.status, 39);
    EXPECT_EQ(failed.err, "16 (0x0010) {0} - FP: Paper out; Command: OK.\n");
    karvo_test::RunResult rerun = run.Resume(c.xml, ResumePointOf(failed.err));
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(run.emu.CurrentDocument().kind, "");
    std::vector<std::string> printed;
    for (const fpemu::PrintedDocument& d : run.emu.Journal())
      printed.push_back(d.kind + (d.cancelled ? " cancelled" : ""));
    std::vector<std::string> expected = {"fiscal cancelled"};
    expected.insert(expected.end(), c.printed.begin(), c.printed.end());
    EXPECT_EQ(printed, expected);
  }
}

}  // namespace
