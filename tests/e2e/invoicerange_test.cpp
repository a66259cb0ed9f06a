// invoicerange against the emulated printer: set, read back into the result
// file, and resumed past its step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;

// Runs invoicerange against the emulated printer and checks the frames it sends and the result
// file it writes. Cases run in order on one printer, so each read returns what an earlier case
// set. kRead is the 'p' frame with no data, sent whenever Start or End is missing or empty, and
// Result builds the success text with an optional Output line.
const Frame kRead{'p', ""};

std::string Result(const std::string& output = "") {
  if (output.empty()) return karvo_test::ResultText(0, "");
  return karvo_test::ResultText(0, "", {output});
}

class InvoiceRangeTest : public karvo_test::KarvoE2E {};

TEST_F(InvoiceRangeTest, SetThenReadBack) {
  const struct {
    const char* attributes;
    std::vector<Frame> frames;
    std::string result;
  } cases[] = {
      {"", {kRead}, Result("\t<Output Start=\"0000000001\" End=\"0000009999\" />\n")},
      {"Start=\"120\" End=\"4500\"", {{'P', "       120;      4500"}}, Result()},
      {"Start=\"7\"", {kRead}, Result("\t<Output Start=\"120\" End=\"4500\" />\n")},
      {"Start=\"\" End=\"9\"", {kRead}, Result("\t<Output Start=\"120\" End=\"4500\" />\n")},
      // what the printer holds is escaped on the way into the result file
      {"Start=\"1&amp;2&lt;3&quot;\" End=\"12345678901\"", {{'P', "    1&2<3\";1234567890"}},
       Result()},
      {"End=\"\"", {kRead},
       Result("\t<Output Start=\"1&amp;2&lt;3&quot;\" End=\"1234567890\" />\n")},
  };
  // A set pads each value to ten characters and cuts an eleven-digit End to ten, so 120 becomes
  // seven blanks then 120 and 12345678901 becomes 1234567890.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    emu.ResetRecord();
    karvo_test::RunResult r =
        dir.RunCommand(CommandXml(std::string("Command=\"invoicerange\" ") + c.attributes));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
    EXPECT_EQ(dir.ResultFile(), c.result);
  }
}

TEST(InvoiceRangeResume, ResumedPastItsStep) {
  for (const char* attributes : {"Start=\"1\" End=\"2\"", ""}) {
    SCOPED_TRACE(attributes);
    const std::string xml = CommandXml(std::string("Command=\"invoicerange\" ") + attributes);
    // The first run fails with 39 on its only step; resuming from point 1 skips that step, so no
    // request is sent and the result has no Output, even for a read.
    karvo_test::FailThenResume run(karvo_test::StatusFault(0, 1, 0x11));
    ASSERT_TRUE(run.started());
    karvo_test::RunResult first = run.Fail(xml);
    EXPECT_EQ(first.status, 39);
    EXPECT_EQ(first.err, "17 (0x0011) {0} - FP: Paper out; Command: Invalid.\n");
    karvo_test::RunResult again = run.Resume(xml, 1);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(run.emu.Requests().empty());
    EXPECT_EQ(run.dir.ResultFile(), Result());
  }
}

}  // namespace
