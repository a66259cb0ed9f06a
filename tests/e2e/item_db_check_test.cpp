// The item database check before a receipt: SyncItemID against the
// printer's identifier, refused with 272 before anything prints, or adopted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvo_fixture.h"

namespace {

using karvo_test::CommandXml;

// Runs the same sale receipt under different SyncItemID values in karvo.conf and checks whether
// karvo compares the key with the emulated printer's item database identifier. A decimal or 0x
// hexadecimal key in range is compared, and a mismatch exits 39 with error 272 after only the 'a'
// frame, adding no fiscal document. Any non-empty key makes 'a' the first frame, and without one
// it is 'd'. The value 65536 makes karvo write the printer's identifier into karvo.conf.
const std::string kSale = CommandXml(
    "Command=\"receipt\"", "<Item Description=\"Bread\" Price=\"1.20\"/><Payment Amount=\"2\"/>");
const std::string kRefused =
    "272 (0x0110) - Item database in FP is not synchronized with PC file.";

struct CheckCase {
  const char* name;
  std::string key;      // SyncItemID line in karvo.conf; empty: none
  int status;           // exit status of the receipt
  std::string keyAfter; // the key's line afterwards
};

class ItemDbCheckTest : public karvo_test::KarvoE2E {};

TEST_F(ItemDbCheckTest, SyncItemIdCaseTable) {
  // The emulated printer's item database has identifier 4660 (0x1234).
  const CheckCase cases[] = {
      {"no key: no check", "", 0, ""},
      {"same identifier", "SyncItemID=4660", 0, "SyncItemID=4660"},
      {"another identifier", "SyncItemID=4661", 39, "SyncItemID=4661"},
      {"hexadecimal", "SyncItemID=0x1234", 0, "SyncItemID=0x1234"},
      {"hexadecimal, another", "SyncItemID=0x1235", 39, "SyncItemID=0x1235"},
      {"leading zeros read as decimal", "SyncItemID=004660", 0, "SyncItemID=004660"},
      {"leading zeros, not octal", "SyncItemID=011064", 39, "SyncItemID=011064"},
      {"letters after it: no check", "SyncItemID=4661abc", 0, "SyncItemID=4661abc"},
      {"65536 adopts the printer's", "SyncItemID=65536", 0, "SyncItemID=4660"},
      {"above 65536: no check", "SyncItemID=70000", 0, "SyncItemID=70000"},
      {"below 0: no check", "SyncItemID=-1", 0, "SyncItemID=-1"},
      {"empty: not set", "SyncItemID=", 0, "SyncItemID="},
  };
  // Set once for every case; 0x1234 is 4660, and 011064 would equal it only if read as octal,
  // which is why that case is refused.
  emu.SetItemDatabaseId(0x1234);
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.WriteConf(emu.Path(), c.key.empty() ? "" : c.key + "\n");
    emu.ResetRecord();
    // Counting fiscal documents first tells whether this run's receipt printed, since all cases
    // share one emulator.
    const int before = emu.CountDocuments("fiscal");
    const test_support::RunResult r = dir.RunCommand(kSale);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string cmds = karvo_test::Commands(emu.Requests());
    // Any value after the '=' counts here, even one that is then not compared.
    const bool keyed = c.key.size() > std::string("SyncItemID=").size();
    EXPECT_EQ(cmds.substr(0, 1), keyed ? "a" : "d");
    if (c.status == 39) {
      EXPECT_EQ(cmds, "a");
      EXPECT_EQ(r.err, kRefused + "\n");
      EXPECT_NE(dir.ResultFile().find("ErrorCode=\"39\" ErrorFP=\"272\""), std::string::npos);
      EXPECT_EQ(emu.CountDocuments("fiscal"), before);
    } else {
      EXPECT_EQ(emu.CountDocuments("fiscal"), before + 1);
    }
    const std::string conf = dir.ReadFile("karvo.conf");
    // Searching with line feeds on both sides matches the whole key line, so SyncItemID=4660 would
    // not match inside SyncItemID=46601.
    if (!c.keyAfter.empty()) {
      EXPECT_NE(conf.find("\n" + c.keyAfter + "\n"), std::string::npos) << conf;
    }
  }
}

}  // namespace
