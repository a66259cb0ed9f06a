// nonfiscal against the emulated printer: the receipt of text lines,
// Continue, and resuming after a paper-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;

// The frames of a nonfiscal receipt as the emulator records them: status ' ', open '.', one '7'
// per text line, and close '/'.
const Frame kStatus{' ', ""};
const Frame kOpen{'.', "1;    ;0"};
const Frame kClose{'/', ""};
// Pads a text line with spaces to the 34 characters each '7' frame carries, e.g. "one" plus 31
// spaces; callers pass at most 34 characters.
Frame Text(const std::string& text) { return {'7', text + std::string(34 - text.size(), ' ')}; }

class NonFiscalTest : public karvo_test::KarvoE2E {};

// Data wins over the element text ("D" over "T"), and an empty Print and the Item element send
// nothing. The long line is cut to its first 34 characters. One line goes to karvo.log, with the
// Description as its result text, and the operation log stays empty.
TEST_F(NonFiscalTest, PrintsOneReceiptOfTextLines) {
  karvo_test::RunResult r = dir.RunCommand(
      CommandXml("Command=\"nonfiscal\" Description=\"Notes\"",
                 "<Print Data=\"Line A\"/><Print>Line B</Print><Print/>"
                 "<Print Data=\"D\">T</Print><Item/>"
                 "<Print Data=\"a line much longer than the printer's text width\"/>"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Frames(emu.Requests()),
            (std::vector<Frame>{kStatus, kOpen, Text("Line A"), Text("Line B"), Text("D"),
                                Text("a line much longer than the printe"), kClose}));
  std::vector<fpemu::PrintedDocument> journal = emu.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].kind, "nonfiscal");
  EXPECT_TRUE(journal[0].closed);
  EXPECT_EQ(journal[0].lines, (std::vector<std::string>{"Line A", "Line B", "D",
                                                         "a line much longer than the printe"}));
  std::vector<std::string> log = dir.LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(karvo_test::LogField(log[0], 1), "Notes");
  EXPECT_EQ(karvo_test::LogField(log[0], 2), "cmd.xml");
  EXPECT_TRUE(dir.OpLogMessages().empty());
}

// The cases share one printer, and ResetRecord clears the request record between them.
// Continue="2" sends only the status request and no text. A file without Print elements sends no
// request at all.
TEST_F(NonFiscalTest, ContinueModes) {
  const struct {
    const char* name;
    const char* root;
    const char* children;
    std::vector<Frame> frames;
  } cases[] = {
      {"Continue 2 cancels only", "Command=\"nonfiscal\" Continue=\"2\"", "<Print Data=\"x\"/>",
       {kStatus}},
      {"no Print sends nothing", "Command=\"nonfiscal\"", "<Cash Amount=\"1\"/>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(CommandXml(c.root, c.children));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
  }
}

// The second '7' request fails with paper out, which leaves the receipt open after "one" with
// resume point {3}: status, open and the first text were done. Continue="1" then sends the
// remaining line and the close, with no new status or open, so the journal holds one closed
// receipt of both lines.
TEST_F(NonFiscalTest, ContinueOneFinishesReceiptLeftOpen) {
  emu.AddFault(karvo_test::StatusFault('7', 2, 0x11));
  const std::string children = "<Print Data=\"one\"/><Print Data=\"two\"/>";
  karvo_test::RunResult first = dir.RunCommand(CommandXml("Command=\"nonfiscal\"", children));
  EXPECT_EQ(first.status, 39);
  EXPECT_EQ(first.err, "17 (0x0011) {3} - FP: Paper out; Command: Invalid.\n");
  EXPECT_EQ(emu.CurrentDocument().kind, "nonfiscal");

  emu.ClearFaults();
  emu.ResetRecord();
  karvo_test::RunResult again = dir.RunCommand(
      CommandXml("Command=\"nonfiscal\" Continue=\"1\"", "<Print Data=\"two\"/>"));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{Text("two"), kClose}));
  std::vector<fpemu::PrintedDocument> journal = emu.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].closed);
  EXPECT_EQ(journal[0].lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(emu.CurrentDocument().kind, "");
}

// Steps are numbered from 0 in the order of full. A paper-out at step n gives {n} in the error
// line, and resuming with -c n sends exactly full from index n on; for example, step 3 (the second
// '7') resends "two" and the close. Every step must end with one closed receipt and nothing open.
TEST_F(NonFiscalTest, ResumeAfterPaperOutAtEachStepClosesOnce) {
  const std::string xml =
      CommandXml("Command=\"nonfiscal\"", "<Print Data=\"one\"/><Print Data=\"two\"/>");
  const std::vector<Frame> full = {kStatus, kOpen, Text("one"), Text("two"), kClose};
  const struct {
    char cmd;
    int nth;
  } points[] = {{' ', 1}, {'.', 1}, {'7', 1}, {'7', 2}, {'/', 1}};
  // Each step builds its own FailThenResume, so the printer, its fault and the folder start fresh.
  for (int step = 0; step < 5; ++step) {
    SCOPED_TRACE("paper out at step " + std::to_string(step));
    karvo_test::FailThenResume run(
        karvo_test::StatusFault(points[step].cmd, points[step].nth, 0x11));
    ASSERT_TRUE(run.started());
    fpemu::Emulator& e = run.emu;

    karvo_test::RunResult first = run.Fail(xml);
    EXPECT_EQ(first.status, 39);
    EXPECT_EQ(first.err, "17 (0x0011) {" + std::to_string(step) +
                             "} - FP: Paper out; Command: Invalid.\n");

    karvo_test::RunResult again = run.Resume(xml, step);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Frames(e.Requests()), std::vector<Frame>(full.begin() + step, full.end()));
    std::vector<fpemu::PrintedDocument> journal = e.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].kind, "nonfiscal");
    EXPECT_TRUE(journal[0].closed);
    EXPECT_EQ(journal[0].lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(e.CurrentDocument().kind, "");
  }
}

}  // namespace
