// The dispatcher inside karvo: command words, success text in the log line,
// Continue 2, and the operation log of a resumed run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "karvo_fixture.h"
#include "result_check.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;
using karvo_test::LogField;

// Runs karvo against the emulated printer through the shared KarvoE2E fixture and checks how it
// picks a command by its word, what it writes into the tab-separated log line, and which frames
// reach the printer. Each test writes a command file, runs the program, then compares the
// emulator's recorded requests, the log fields read with LogField and the result file. kStatus is
// the frame with a blank command byte and no data, which the Continue 2 test expects exactly once,
// as the last frame.
const Frame kStatus{' ', ""};

class DispatchE2E : public karvo_test::KarvoE2E {};

TEST_F(DispatchE2E, CommandWordIsMatchedWithoutCaseAndLoggedAsWritten) {
  // Three spellings of one word must all reach the same report, while the log keeps the word
  // exactly as given, so field 1 is compared with word itself.
  for (const char* word : {"report", "REPORT", "Report"}) {
    SCOPED_TRACE(word);
    // Clears the requests recorded by the previous spelling so each pass compares only its own
    // frames.
    emu.ResetRecord();
    // The -d argument names the device; it appears as log field 3, after the command file name in
    // field 2.
    karvo_test::RunResult r =
        dir.RunCommand(CommandXml(std::string("Command=\"") + word + "\" Type=\"DailyX\""),
                       {"-d", "KalvexFP"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A DailyX report sends one status read and then one '|' frame carrying X.
    EXPECT_EQ(Frames(emu.Requests()), (std::vector<Frame>{kStatus, {'|', "X"}}));
    std::vector<std::string> log = dir.LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(LogField(log.back(), 1), word);
    EXPECT_EQ(LogField(log.back(), 2), "cmd.xml");
    EXPECT_EQ(LogField(log.back(), 3), "KalvexFP");
  }
}

TEST_F(DispatchE2E, UnknownCommandIs36WithItsLogLine) {
  karvo_test::RunResult r = dir.RunCommand(CommandXml("Command=\"sale\""));
  // An unknown word exits 36 and puts the same message on stderr, in log field 1 and, escaped, in
  // the result file.
  EXPECT_EQ(r.status, 36);
  EXPECT_EQ(r.err, "Unknown command \"sale\".\n");
  std::vector<std::string> log = dir.LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(LogField(log[0], 1), "Unknown command \"sale\".");
  EXPECT_EQ(log[0].back(), '\t');  // no device named
  EXPECT_EQ(dir.ResultFile(),
            "<?xml version=\"1.0\" ?>\n"
            "<KalvexPellinOutput ErrorCode=\"36\" ErrorFP=\"0\" "
            "ErrorDescription=\"Unknown command &quot;sale&quot;.\" />\n");
  // The command is rejected before any request reaches the printer.
  EXPECT_TRUE(emu.Requests().empty());
}

TEST_F(DispatchE2E, DescriptionIsTheSuccessTextInPrinterCodePage) {
  // UTF-8 "Отчет" becomes windows-1251 bytes in the log line
  ASSERT_EQ(system(("cp '" DATA_BUILD_DIR "/UTF-8.1251' '" + dir.Dir() + "/'").c_str()), 0);
  karvo_test::RunResult r = dir.RunCommand(
      CommandXml("Command=\"report\" Type=\"DailyX\" Description=\"\xD0\x9E\xD1\x82\xD1\x87"
                 "\xD0\xB5\xD1\x82 X\"",
                 "", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> log = dir.LogLines();
  ASSERT_EQ(log.size(), 1u);
  // When a successful command carries a Description, field 1 holds it, converted, instead of the
  // command word seen in the first test.
  EXPECT_EQ(LogField(log[0], 1), "\xCE\xF2\xF7\xE5\xF2 X");
  // the result file does not carry the success text
  EXPECT_NE(dir.ResultFile().find("ErrorDescription=\"\""), std::string::npos);
}

TEST_F(DispatchE2E, ContinueTwoWithNothingOpenPrintsNothing) {
  // Each case starts a different document kind with Continue 2 and none, one or two children; none
  // of the children may be printed.
  const struct {
    const char* root;
    const char* children;
  } cases[] = {
      {"Command=\"receipt\" Continue=\"2\"", ""},
      {"Command=\"Receipt\" Continue=\"2\"", "<Item Description=\"A\" Price=\"1\"/>"},
      {"Command=\"nonfiscal\" Continue=\"2\"", "<Print Data=\"x\"/>"},
      {"Command=\"cashout\" Continue=\"2\"", "<Cash Amount=\"1\"/><Cash Amount=\"2\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    emu.ResetRecord();
    karvo_test::RunResult r = dir.RunCommand(CommandXml(c.root, c.children));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // the receipt may read its payment names first; the cancel's status
    // read is the last frame
    std::vector<Frame> frames = Frames(emu.Requests());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), kStatus);
    // A count of 1 rules out any earlier status read, so the cancel is the only one.
    EXPECT_EQ(std::count(frames.begin(), frames.end(), kStatus), 1);
  }
  // Checked once after all four runs: the emulator has no journal lines and no current document
  // kind.
  EXPECT_TRUE(emu.Journal().empty());
  EXPECT_EQ(emu.CurrentDocument().kind, "");
}

TEST_F(DispatchE2E, SameResumePointSkipsTheSameStepsEveryTime) {
  // RO: bare movements; cancel 0, movements 1 to 4
  dir.WriteConf(emu.Path(), "Country=RO\n");
  const std::string xml = CommandXml("Command=\"cashin\"",
                                     "<Cash Amount=\"1\"/><Cash Amount=\"2\"/>"
                                     "<Cash Amount=\"4\"/><Cash Amount=\"8\"/>");
  // Two runs from the same resume point must send the same frames and log the same operations, so
  // the skip does not depend on an earlier run.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    emu.ResetRecord();
    // Empties the operation log so OpLogMessages shows only this run's entries.
    dir.WriteFile("op.log", "");
    // With -c 3, steps 0 to 2 are skipped (the cancel and the amounts 1 and 2), leaving the
    // movements for 4 and 8.
    karvo_test::RunResult r = dir.RunCommand(xml, {"-c", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Frames(emu.Requests()),
              (std::vector<Frame>{{';', "1;    ;0;0000004.00"}, {';', "1;    ;0;0000008.00"}}));
    EXPECT_EQ(dir.OpLogMessages(), (std::vector<std::string>{"PrintRecCash\t4.00",
                                                             "PrintRecCash\t8.00"}));
  }
}

TEST_F(DispatchE2E, LineBreaksInLogFieldsBecomeBlanks) {
  dir.WriteConf(emu.Path(), "", "FP\t2");
  // The command file's own name holds a tab, so the file-name field also has to be cleaned.
  dir.WriteFile("cmd\t1.xml",
                CommandXml("Command=\"report\" Type=\"DailyX\" DeviceName=\"FP&#9;2\" "
                           "Description=\"line1&#10;line2&#9;field&#13;\""));
  test_support::RunOptions inDir;
  inDir.cwd = dir.Dir();
  // Runs the binary directly in the run's folder so the relative -f and -l names resolve there.
  karvo_test::RunResult r =
      test_support::RunProgram(KARVO_BIN, {"-f", "cmd\t1.xml", "-l", "karvo.log"}, inDir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = dir.ReadFile("karvo.log");
  EXPECT_TRUE(result_check::IsOneLogLine(log)) << log;
  // Each line feed, tab and carriage return becomes one blank: the trailing carriage return of the
  // description gives the blank before the next tab, "cmd\t1.xml" becomes "cmd 1.xml" and "FP\t2"
  // becomes "FP 2".
  EXPECT_EQ(log.substr(log.find('\t')), "\tline1 line2 field \tcmd 1.xml\tFP 2\n");
}

TEST_F(DispatchE2E, RawByteInTypeGivesAUtf8ResultFile) {
  // No encoding declared or named: the printer code page byte 0xFF is "я".
  karvo_test::RunResult r = dir.RunCommand(CommandXml("Command=\"report\" Type=\"\xFF\""));
  // An invalid Type exits 37; the result file must still parse, and its message carries the raw
  // byte read in the printer code page and written out as UTF-8.
  EXPECT_EQ(r.status, 37);
  result_check::ParsedResult parsed = result_check::ParseResultFile(dir.PathOf("cmd.out"));
  EXPECT_TRUE(parsed.wellFormed) << parsed.text;
  EXPECT_EQ(result_check::Attribute(parsed, "KalvexPellinOutput.ErrorDescription"),
            "Invalid value \"\xD1\x8F\" for Type attribute.");
}

}  // namespace
