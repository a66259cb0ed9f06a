// The command families against the printer emulator: a whole sale, an open
// receipt that the printer will not simply cancel, and item and customer
// records programmed and read back.
#include <gtest/gtest.h>

#include <string>

#include "fp_emulator.h"
#include "item_records.h"
#include "lumo_fp.h"
#include "receipt_state.h"

namespace {

// Each test gets a new emulator and a driver opened on its port path at 115200, so no record,
// journal entry or open receipt carries over from another test.
class OnEmulator : public ::testing::Test {
 protected:
  // The assertions here stop the test before its body when the emulator cannot start or the port
  // will not open, so the body never runs against a dead link.
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    ASSERT_EQ(0, fp.OpenPort(emu.Path().c_str(), 115200));
  }
  fpemu::Emulator emu;
  CLumoFP fp;
};

// Cancelling first ends anything open before the receipt starts. The subtotal comes to 4.75: Bread
// is 1.2 × 2 = 2.40, and Milk is 2.50 less 0.15 = 2.35. Paying 20 then leaves 20 − 4.75 = 15.25 as
// change.
TEST_F(OnEmulator, SaleWithChangeAndReceiptNumber) {
  ASSERT_EQ(0, fp.CancelOpenReceipt(0));
  ASSERT_EQ(0, fp.OpenFiscalReceipt(1, "0000", false, false, 0, nullptr, nullptr));
  ASSERT_EQ(0, fp.SellFreeItem("Bread", 1, 0, 1.2, 2, 0, 1));
  ASSERT_EQ(0, fp.SellFreeItem("Milk", 2, 1, 2.5, 1, -0.15, 1));
  double subtotal = 0;
  ASSERT_EQ(0, fp.MakeSubtotal(&subtotal, 0, 255, 0));
  EXPECT_DOUBLE_EQ(4.75, subtotal);
  ASSERT_EQ(0, fp.MakePayment(0, false, 0, 20, false));
  ASSERT_EQ(0, fp.CloseFiscalReceipt());

  // Bit 0 of the state flags is clear once the receipt is closed; the next test sees it set while
  // a receipt is open.
  CurrentReceiptInfo info;
  ASSERT_EQ(0, fp.ReadCurrentReceiptInfo(&info));
  EXPECT_EQ(0u, info.stateFlags & 1);
  EXPECT_DOUBLE_EQ(15.25, info.changeAmount);
  unsigned first = 0, second = 0;
  ASSERT_EQ(0, fp.ReadReceiptNumbers(&first, &second));
  EXPECT_EQ(static_cast<unsigned>(emu.GetTotals().lastReceipt), first);

  // A closed sale leaves exactly one journal entry, of kind "fiscal".
  auto journal = emu.Journal();
  ASSERT_EQ(1u, journal.size());
  EXPECT_EQ("fiscal", journal[0].kind);
  EXPECT_TRUE(journal[0].closed);
}

// Bread lands in group 1 at 10 and Milk in group 2 at 5.50, which the info read confirms before
// the cancel.
TEST_F(OnEmulator, RefusedCancelVoidsTheOpenReceiptToZero) {
  ASSERT_EQ(0, fp.OpenFiscalReceipt(1, "0000", false, false, 0, nullptr, nullptr));
  ASSERT_EQ(0, fp.SellFreeItem("Bread", 1, 0, 10, 1, 0, 1));
  ASSERT_EQ(0, fp.SellFreeItem("Milk", 2, 0, 5.5, 1, 0, 1));
  CurrentReceiptInfo info;
  ASSERT_EQ(0, fp.ReadCurrentReceiptInfo(&info));
  EXPECT_EQ(1u, info.stateFlags & 1);
  EXPECT_DOUBLE_EQ(10, info.vatGroupAmount[1]);
  EXPECT_DOUBLE_EQ(5.5, info.vatGroupAmount[2]);

  // The fault makes the emulator answer command '9' with status 0x41, so the driver's plain cancel
  // is refused. CancelOpenReceipt must then void each group and close the receipt at zero. That
  // leaves no current document, no daily sales, and one closed journal entry holding two void
  // lines.
  fpemu::Fault refuse;
  refuse.kind = fpemu::FaultKind::Status;
  refuse.command = '9';
  refuse.status = 0x41;
  emu.AddFault(refuse);
  EXPECT_EQ(0, fp.CancelOpenReceipt(0));
  EXPECT_TRUE(emu.CurrentDocument().kind.empty());
  EXPECT_DOUBLE_EQ(0, emu.GetTotals().dailySales);
  auto journal = emu.Journal();
  ASSERT_EQ(1u, journal.size());
  EXPECT_TRUE(journal[0].closed);
  int voids = 0;
  for (const std::string& line : journal[0].lines) {
    voids += line.find("(void)") != std::string::npos;
  }
  EXPECT_EQ(2, voids);
}

// A negative CashInOut amount counts as cash out: −30 adds 30 to cashOut, while 100 adds to
// cashIn. The daily report is appended after the receipt, so it is the last journal entry.
TEST_F(OnEmulator, NonFiscalReceiptAndCash) {
  ASSERT_EQ(0, fp.OpenNonFiscalReceipt(1, "0000", false));
  ASSERT_EQ(0, fp.PrintFreeText("Hello", 0));
  ASSERT_EQ(0, fp.CloseNonFiscalReceipt());
  ASSERT_EQ(0, fp.CashInOut(1, "0000", 0, 100, nullptr));
  ASSERT_EQ(0, fp.CashInOut(1, "0000", 0, -30, nullptr));
  EXPECT_DOUBLE_EQ(100, emu.GetTotals().cashIn);
  EXPECT_DOUBLE_EQ(30, emu.GetTotals().cashOut);
  ASSERT_EQ(0, fp.PrintDailyReport(false));
  auto journal = emu.Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ("report", journal.back().kind);
}

// Item and customer records programmed and read back.
struct RoundTrip {
  const char* label;
  unsigned number;
  const char* name;
  uint8_t vat;
  double price;
  unsigned department;
  const char* unitCode;
  uint8_t flagDigit;
  const char* nameBack;
  // A small VAT number such as 1 comes back as the digit character '1', while a character such as
  // '7' comes back unchanged.
  char vatBack;
  // Without a unit code, the read gives two blanks.
  const char* unitBack;
  // kNoFlagDigit and 0 both read back as '0'.
  char flagBack;
};

class ItemRoundTrip : public OnEmulator, public ::testing::WithParamInterface<RoundTrip> {};

// None of these cases sets an item code or a second quantity, so every read shows twelve blanks
// and 0 for them.
TEST_P(ItemRoundTrip, ReadGivesWhatWasProgrammed) {
  const RoundTrip& c = GetParam();
  ASSERT_EQ(0, fp.ProgramItem(c.number, c.name, c.vat, c.price, c.department, c.unitCode, c.flagDigit));
  ItemRecord r;
  ASSERT_EQ(0, fp.ReadItem(c.number, &r));
  EXPECT_STREQ(c.nameBack, r.name);
  EXPECT_DOUBLE_EQ(c.price, r.price);
  EXPECT_EQ(c.vatBack, r.vatGroup);
  EXPECT_EQ(c.department, r.department);
  EXPECT_STREQ(c.unitBack, r.unitCode);
  EXPECT_EQ(c.flagBack, r.flagDigit);
  EXPECT_STREQ("            ", r.itemCode);
  EXPECT_DOUBLE_EQ(0, r.quantity2);
}

// A 21-character name survives whole, while a 40-character one comes back cut to its first 32
// characters. A negative price round-trips unchanged.
INSTANTIATE_TEST_SUITE_P(
    Items, ItemRoundTrip,
    ::testing::Values(
        RoundTrip{"BaseForm", 2001, "Bread", 1, 1.2, 0, nullptr, kNoFlagDigit, "Bread", '1', "  ", '0'},
        RoundTrip{"NameOfTwentyOne", 2002, "Twenty-one characters", 2, 12.5, 5, nullptr, kNoFlagDigit,
                  "Twenty-one characters", '2', "  ", '0'},
        RoundTrip{"LongNameCutTo32WithUnit", 99999, "A name longer than thirty-two characters", 0, 9999.99, 99, "03",
                  7, "A name longer than thirty-two ch", '0', "03", '7'},
        RoundTrip{"UnitWithoutTail", 0, "Flour", '7', 0.5, 12, "02", 0, "Flour", '7', "02", '0'},
        RoundTrip{"NegativePrice", 3, "Deposit back", 3, -2.5, 1, nullptr, kNoFlagDigit, "Deposit back", '3', "  ",
                  '0'}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.label); });

// The second call, with '#' and an empty name, sets only quantity2 to 2.5. The third, with '&',
// stores its 13-digit text cut to 12 as the item code. Name, price and department keep what the
// first call set. id and clients start at values the read must overwrite.
TEST_F(OnEmulator, QuantityAndCodeFormsFillTheirFieldsWithoutCounting) {
  ASSERT_EQ(0, fp.ProgramItem(2001, "Bread", 1, 1.2, 4, nullptr, kNoFlagDigit));
  ASSERT_EQ(0, fp.ProgramItem(2001, "", '#', 2.5, 0, "  ", kNoFlagDigit));
  ASSERT_EQ(0, fp.ProgramItem(2001, "5901234123457", '&', 0, 0, nullptr, kNoFlagDigit));
  ItemRecord r;
  ASSERT_EQ(0, fp.ReadItem(2001, &r));
  EXPECT_STREQ("Bread", r.name);
  EXPECT_DOUBLE_EQ(1.2, r.price);
  EXPECT_EQ(4u, r.department);
  EXPECT_DOUBLE_EQ(2.5, r.quantity2);
  EXPECT_STREQ("590123412345", r.itemCode);
  uint16_t id = 9;
  int items = 0, clients = -1;
  ASSERT_EQ(0, fp.ReadDatabaseInfo(&id, &items, &clients));
  EXPECT_EQ(1, id);
  EXPECT_EQ(1001, items);
  EXPECT_EQ(0, clients);
}

// A number never programmed still reads successfully: the name is empty, the price 0, and the
// customer fields are blanks 13 and 18 wide.
TEST_F(OnEmulator, RecordNeverProgrammedIsBlankWithPriceZero) {
  ItemRecord r;
  ASSERT_EQ(0, fp.ReadItem(54321, &r));
  EXPECT_STREQ("", r.name);
  EXPECT_DOUBLE_EQ(0, r.price);
  ClientRecord c;
  ASSERT_EQ(0, fp.ReadClient(12, &c));
  EXPECT_STREQ("             ", c.identifier);
  EXPECT_STREQ("                  ", c.city);
}

// A 20-digit identifier comes back cut to 13; shorter text fields come back padded with blanks to
// 18.
TEST_F(OnEmulator, ClientRoundTripKeepsThePrintersWidths) {
  ASSERT_EQ(0, fp.ProgramClient(9999, "12345678901234567890", "Shop", "Head office", "Main street 1", "Town"));
  ClientRecord c;
  ASSERT_EQ(0, fp.ReadClient(9999, &c));
  EXPECT_STREQ("1234567890123", c.identifier);
  EXPECT_STREQ("Shop              ", c.name);
  EXPECT_STREQ("Head office       ", c.headOffice);
  EXPECT_STREQ("Main street 1     ", c.address);
  EXPECT_STREQ("Town              ", c.city);
  uint16_t id;
  int items, clients;
  ASSERT_EQ(0, fp.ReadDatabaseInfo(&id, &items, &clients));
  EXPECT_EQ(1, clients);
}

// FpCommandResultOf takes the printer's result 3 out of the driver's return. The refusal applies
// to record 5 alone, so record 6 is still accepted.
TEST_F(OnEmulator, ChosenRecordIsRefusedWithResultThree) {
  emu.RefuseItem(5);
  FpResult r = fp.ProgramItem(5, "Bread", 1, 1.2, 0, nullptr, kNoFlagDigit);
  EXPECT_EQ(3, FpCommandResultOf(r));
  EXPECT_EQ(0, fp.ProgramItem(6, "Bread", 1, 1.2, 0, nullptr, kNoFlagDigit));
  EXPECT_EQ(1, emu.ItemDatabaseId());
}

// Index 127 is the highest the driver accepts, as the input checks in the items tests show. Only
// three values are programmed, so the fourth through eighth read back as 0; v[7] checks the last.
TEST_F(OnEmulator, IndexedValuesRoundTrip) {
  ASSERT_EQ(0, fp.ProgramIndexedValues(127, 1.5, -99999.5, 42));
  double v[8];
  ASSERT_EQ(0, fp.ReadIndexedValues(127, v));
  EXPECT_DOUBLE_EQ(1.5, v[0]);
  EXPECT_DOUBLE_EQ(-99999.5, v[1]);
  EXPECT_DOUBLE_EQ(42, v[2]);
  EXPECT_DOUBLE_EQ(0, v[7]);
}

// While the report is uncommitted, the emulator sets bit 0x10 of the second status byte. The erase
// is then refused with result 3 and the 1001 items stay. Once the report is committed, the same
// request empties the items and sets the database id to 0.
TEST_F(OnEmulator, EraseNeedsTheServiceCodeAndAReportedDay) {
  const std::string erase = "00000;Q907MW" + std::string(14, ' ') + ";0;$";
  ASSERT_EQ(0, fp.ProgramItem(2001, "Bread", 1, 1.2, 0, nullptr, kNoFlagDigit));
  emu.SetReportUncommitted(true);
  uint8_t status[248];
  uint8_t count = 0;
  ASSERT_EQ(0, fp.ReadStatusBytes(status, &count));
  ASSERT_GE(count, 2);
  EXPECT_EQ(0x10, status[1] & 0x10);
  EXPECT_EQ(3, FpCommandResultOf(fp.SendCommand('K', true, erase.data(), erase.size())));
  EXPECT_EQ(1001, emu.ItemCount());
  emu.SetReportUncommitted(false);
  ASSERT_EQ(0, fp.SendCommand('K', true, erase.data(), erase.size()));
  EXPECT_EQ(0, emu.ItemCount());
  EXPECT_EQ(0, emu.ItemDatabaseId());
}

}  // namespace
