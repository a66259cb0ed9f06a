// linedisplay against the emulated printer: one line, the other, both, none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;

// Pads text with spaces to the 20 characters that each display-line frame carries in these
// expectations, e.g. "Bye" plus 17 spaces; callers pass at most 20 characters.
std::string Padded(const std::string& text) { return text + std::string(20 - text.size(), ' '); }

class LineDisplayTest : public karvo_test::KarvoE2E {};

TEST_F(LineDisplayTest, EachLineGivenIsSent) {
  const struct {
    const char* attributes;
    std::vector<Frame> frames;
    const char* line1;  // what the display shows afterwards
    const char* line2;
  } cases[] = {
      {"Line1=\"Hello\" Line2=\"Total 5.00\"",
       {{'%', Padded("Hello")}, {'&', Padded("Total 5.00")}}, "Hello", "Total 5.00"},
      {"Line2=\"Bye\"", {{'&', Padded("Bye")}}, "Hello", "Bye"},
      {"Line1=\"Welcome to the shop today\"", {{'%', "Welcome to the shop "}},
       "Welcome to the shop", "Bye"},
      {"Line1=\"\"", {{'%', Padded("")}}, "", "Bye"},
      {"", {}, "", "Bye"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    // Clears only the record of requests, so each case sees its own frames while the display
    // contents carry over.
    emu.ResetRecord();
    karvo_test::RunResult r =
        dir.RunCommand(CommandXml(std::string("Command=\"linedisplay\" ") + c.attributes));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Frames(emu.Requests()), c.frames);
    EXPECT_EQ(emu.DisplayLine(1), c.line1);
    EXPECT_EQ(emu.DisplayLine(2), c.line2);
  }
}

TEST_F(LineDisplayTest, LinesAreInThePrinterCodePage) {
  // Copies the UTF-8.1251 file from the build's data folder into the folder karvo runs in, before
  // karvo.conf is rewritten with CodePage=1251.
  ASSERT_EQ(system(("cp '" DATA_BUILD_DIR "/UTF-8.1251' '" + dir.Dir() + "/'").c_str()), 0);
  dir.WriteConf(emu.Path(), "CodePage=1251\n");
  // UTF-8 "Сума" is 0xD1 0xF3 0xEC 0xE0 in windows-1251
  karvo_test::RunResult r = dir.RunCommand(
      CommandXml("Command=\"linedisplay\" Line2=\"\xD0\xA1\xD1\x83\xD0\xBC\xD0\xB0\"", "",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The four two-byte UTF-8 characters become four single bytes, so the padding adds 16 spaces
  // after them.
  EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{{'&', Padded("\xD1\xF3\xEC\xE0")}}));
}

TEST(LineDisplayResume, SecondLineAlonePastTheFirst) {
  const std::string xml = CommandXml("Command=\"linedisplay\" Line1=\"One\" Line2=\"Two\"");
  karvo_test::FailThenResume run(karvo_test::StatusFault('&', 1, 0x11));
  ASSERT_TRUE(run.started());
  karvo_test::RunResult first = run.Fail(xml);
  EXPECT_EQ(first.status, 39);
  EXPECT_EQ(first.err, "17 (0x0011) {1} - FP: Paper out; Command: Invalid.\n");
  karvo_test::RunResult again = run.Resume(xml, 1);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Frames(run.emu.Requests()), (std::vector<Frame>{{'&', Padded("Two")}}));
  EXPECT_EQ(run.emu.DisplayLine(2), "Two");
}

}  // namespace
