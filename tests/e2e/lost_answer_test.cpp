// The close of a receipt whose answer was lost: the receipt state decides
// whether the run succeeded, so a printed receipt is never sent again.
#include <gtest/gtest.h>

#include <string>

#include "karvo_fixture.h"

namespace {

using fpemu::Fault;
using fpemu::FaultKind;
using karvo_test::CommandXml;

const std::string kSale =
    CommandXml("Command=\"receipt\"", "<Item Description=\"Bread\" Price=\"1.20\"/>");

struct CloseCase {
  const char* name;
  FaultKind kind;
  int status;       // of the run
  std::string err;  // standard error
};

// A fresh printer and folder for each case: the receipt number is 1.
void RunClose(const CloseCase& c) {
  SCOPED_TRACE(c.name);
  fpemu::Emulator emu;
  ASSERT_TRUE(emu.Start());
  karvo_test::KarvoDir dir;
  dir.WriteConf(emu.Path());
  Fault f{c.kind};
  f.command = '8';
  emu.AddFault(f);
  karvo_test::RunResult r = dir.RunCommand(kSale);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  const bool printed = c.status == 0;
  EXPECT_EQ(emu.CountDocuments("fiscal"), printed ? 1 : 0);
  EXPECT_EQ(emu.CurrentDocument().kind, printed ? "" : "fiscal");
  if (printed) {
    EXPECT_EQ(dir.ResultFile(),
              "<?xml version=\"1.0\" ?>\n"
              "<KalvexPellinOutput ErrorCode=\"0\" ErrorFP=\"0\" ErrorDescription=\"\">\n"
              "\t<Output Total=\"1.20\" Change=\"0.00\" ReceiptNumber=\"000001\" />\n"
              "</KalvexPellinOutput>\n");
  } else {
    EXPECT_NE(dir.ResultFile().find("ErrorCode=\"39\""), std::string::npos);
  }
  emu.Stop();
}

TEST(LostClose, CorruptedAnswerToADoneClose) {
  const CloseCase cases[] = {
      {"bad checksum (260)", FaultKind::BadChecksum, 0, ""},
      {"no line feed (261)", FaultKind::NoLineFeed, 0, ""},
      {"other sequence number (267)", FaultKind::WrongSeq, 0, ""},
  };
  for (const CloseCase& c : cases) RunClose(c);
}

// Each waits out the driver's answer time-out.
TEST(LostClose, NoAnswerToADoneClose) {
  RunClose({"answer lost (258)", FaultKind::LostAnswer, 0, ""});
}

TEST(LostClose, NoAnswerAndNotDoneKeepsTheError) {
  RunClose({"silence (258)", FaultKind::Silence, 39,
            "258 (0x0102) - Timeout while waiting for fiscal printer response.\n"});
}

}  // namespace
