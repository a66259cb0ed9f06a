// The dispatcher inside karvo: command words, success text in the log line,
// Continue 2, and the operation log of a resumed run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;
using karvo_test::Frame;
using karvo_test::Frames;
using karvo_test::LogField;

const Frame kStatus{' ', ""};

class DispatchE2E : public karvo_test::KarvoE2E {};

TEST_F(DispatchE2E, CommandWordIsMatchedWithoutCaseAndLoggedAsWritten) {
  for (const char* word : {"report", "REPORT", "Report"}) {
    SCOPED_TRACE(word);
    emu.ResetRecord();
    karvo_test::RunResult r =
        dir.RunCommand(CommandXml(std::string("Command=\"") + word + "\" Type=\"DailyX\""),
                       {"-d", "KalvexFP"});
    EXPECT_EQ(r.status, 0) << r.err;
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
  EXPECT_TRUE(emu.Requests().empty());
}

TEST_F(DispatchE2E, CommandsOfLaterBuildsEndWith36) {
  for (const char* word : {"DirectIO", "linedisplay", "PrintDuplicate", "syncitems",
                           "syncclients", "invoicerange"}) {
    SCOPED_TRACE(word);
    karvo_test::RunResult r = dir.RunCommand(CommandXml(std::string("Command=\"") + word + "\""));
    EXPECT_EQ(r.status, 36);
    EXPECT_NE(r.err.find("is not available."), std::string::npos) << r.err;
  }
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
  EXPECT_EQ(LogField(log[0], 1), "\xCE\xF2\xF7\xE5\xF2 X");
  // the result file does not carry the success text
  EXPECT_NE(dir.ResultFile().find("ErrorDescription=\"\""), std::string::npos);
}

TEST_F(DispatchE2E, ContinueTwoWithNothingOpenPrintsNothing) {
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
    EXPECT_EQ(std::count(frames.begin(), frames.end(), kStatus), 1);
  }
  EXPECT_TRUE(emu.Journal().empty());
  EXPECT_EQ(emu.CurrentDocument().kind, "");
}

TEST_F(DispatchE2E, SameResumePointSkipsTheSameStepsEveryTime) {
  // RO: bare movements; cancel 0, movements 1 to 4
  dir.WriteConf(emu.Path(), "Country=RO\n");
  const std::string xml = CommandXml("Command=\"cashin\"",
                                     "<Cash Amount=\"1\"/><Cash Amount=\"2\"/>"
                                     "<Cash Amount=\"4\"/><Cash Amount=\"8\"/>");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    emu.ResetRecord();
    dir.WriteFile("op.log", "");
    karvo_test::RunResult r = dir.RunCommand(xml, {"-c", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Frames(emu.Requests()),
              (std::vector<Frame>{{';', "1;    ;0;0000004.00"}, {';', "1;    ;0;0000008.00"}}));
    EXPECT_EQ(dir.OpLogMessages(), (std::vector<std::string>{"PrintRecCash\t4.00",
                                                             "PrintRecCash\t8.00"}));
  }
}

}  // namespace
