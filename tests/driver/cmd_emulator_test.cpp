// The command families against the printer emulator: a whole sale, and an
// open receipt that the printer will not simply cancel.
#include <gtest/gtest.h>

#include <string>

#include "fp_emulator.h"
#include "lumo_fp.h"
#include "receipt_state.h"

namespace {

class OnEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    ASSERT_EQ(0, fp.OpenPort(emu.Path().c_str(), 115200));
  }
  fpemu::Emulator emu;
  CLumoFP fp;
};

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

  CurrentReceiptInfo info;
  ASSERT_EQ(0, fp.ReadCurrentReceiptInfo(&info));
  EXPECT_EQ(0u, info.stateFlags & 1);
  EXPECT_DOUBLE_EQ(15.25, info.changeAmount);
  unsigned first = 0, second = 0;
  ASSERT_EQ(0, fp.ReadReceiptNumbers(&first, &second));
  EXPECT_EQ(static_cast<unsigned>(emu.GetTotals().lastReceipt), first);

  auto journal = emu.Journal();
  ASSERT_EQ(1u, journal.size());
  EXPECT_EQ("fiscal", journal[0].kind);
  EXPECT_TRUE(journal[0].closed);
}

TEST_F(OnEmulator, RefusedCancelVoidsTheOpenReceiptToZero) {
  ASSERT_EQ(0, fp.OpenFiscalReceipt(1, "0000", false, false, 0, nullptr, nullptr));
  ASSERT_EQ(0, fp.SellFreeItem("Bread", 1, 0, 10, 1, 0, 1));
  ASSERT_EQ(0, fp.SellFreeItem("Milk", 2, 0, 5.5, 1, 0, 1));
  CurrentReceiptInfo info;
  ASSERT_EQ(0, fp.ReadCurrentReceiptInfo(&info));
  EXPECT_EQ(1u, info.stateFlags & 1);
  EXPECT_DOUBLE_EQ(10, info.vatGroupAmount[1]);
  EXPECT_DOUBLE_EQ(5.5, info.vatGroupAmount[2]);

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

}  // namespace
