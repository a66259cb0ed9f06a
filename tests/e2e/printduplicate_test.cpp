// printduplicate against the emulated printer: the last receipt, a given
// document, and the request the printer never sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;

// Emulator options with the given number as the printer's last receipt.
fpemu::Options LastReceipt(int number) {
  fpemu::Options options;
  options.lastReceipt = number;
  return options;
}

// Receipt 125 is on the printer's journal.
class PrintDuplicateTest : public ::testing::Test {
 protected:
  // Starting at 124, the single receipt SetUp prints becomes number 125, which SetUp checks on the
  // journal.
  PrintDuplicateTest() : emu(LastReceipt(124)) {}
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    dir.WriteConf(emu.Path());
    karvo_test::RunResult r = dir.RunCommand(
        CommandXml("Command=\"receipt\"", "<Item Description=\"Bread\" Price=\"1.20\"/>"));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(emu.Journal().back().number, 125);
  }
  void TearDown() override { emu.Stop(); }
  fpemu::Emulator emu;
  karvo_test::KarvoDir dir;
};

// Each case expects exactly one ':' request. An empty or absent Type sends no data. With a Type,
// the document is zero-padded to 7 digits. DateTime "2017-03-05 14:07" becomes "05-03-17 14:07", a
// date with no day gives "00-03-17 00:00", and the letters after "125" in Document are dropped.
// Without Document the number is 0000000, the printer has no such document, and the run ends with
// 39.
TEST_F(PrintDuplicateTest, LastReceiptOrGivenDocument) {
  const struct {
    const char* attributes;
    Frame request;
    int status;  // 39: the printer has no such document
  } cases[] = {
      {"", {':', ""}, 0},
      {"Type=\"\" Document=\"125\"", {':', ""}, 0},
      {"Type=\"F\" Document=\"125\" DateTime=\"2017-03-05 14:07\"", {':', "0000125;F;05-03-17 14:07"},
       0},
      {"Type=\"F\" Document=\"125\" DateTime=\"\"", {':', "0000125;F"}, 0},
      {"Type=\"F\" Document=\"125abc\" DateTime=\"2017-03\"", {':', "0000125;F;00-03-17 00:00"}, 0},
      {"Type=\"F\"", {':', "0000000;F"}, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    emu.ResetRecord();
    // The journal size before the run, so that only a successful run is allowed to add one
    // duplicate.
    size_t printed = emu.Journal().size();
    karvo_test::RunResult r =
        dir.RunCommand(CommandXml(std::string("Command=\"printduplicate\" ") + c.attributes));
    EXPECT_EQ(r.status, c.status) << r.err;
    // no cancel of an open receipt first
    EXPECT_EQ(Frames(emu.Requests()), std::vector<Frame>{c.request});
    std::vector<fpemu::PrintedDocument> journal = emu.Journal();
    ASSERT_EQ(journal.size(), printed + (c.status == 0 ? 1 : 0));
    if (c.status == 0) {
      EXPECT_EQ(journal.back().kind, "duplicate");
      EXPECT_EQ(journal.back().number, 125);
    }
  }
}

// The data is "0000125;" followed by a Type of length minus 8 'T's. At 219 bytes it goes out whole
// as one ':' frame. At 220 bytes the run ends with 39 and driver error 257, and no request reaches
// the printer.
TEST_F(PrintDuplicateTest, DataBeyondTheLargestRequestIsNotSent) {
  for (size_t length : {219u, 220u}) {  // "0000125;" and the type
    SCOPED_TRACE(length);
    const std::string data = "0000125;" + std::string(length - 8, 'T');
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(CommandXml(
        "Command=\"printduplicate\" Document=\"125\" Type=\"" + data.substr(8) + "\""));
    if (length == 219) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{{':', data}}));
    } else {
      EXPECT_EQ(r.status, 39);
      EXPECT_EQ(r.err.rfind("257 (0x0101) - ", 0), 0u) << r.err;
      EXPECT_TRUE(emu.Requests().empty());
    }
  }
}

}  // namespace
