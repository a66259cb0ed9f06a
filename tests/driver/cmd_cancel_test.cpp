// Ending whatever receipt an earlier run left open, command by command.
#include <string>

#include "cmd_fixture.h"

namespace cmdtest {
namespace {

// Status bytes whose third byte tells which receipt is open.
std::string StatusBytes(uint8_t third) { return std::string("\x80\x80", 2) + static_cast<char>(third) + "\x80\x80\x80"; }

const std::string kVoid = "(void)" + std::string(30, ' ');
// An open receipt with 10.00 in group 1 and 5.50 in group 2; the
// seven yes/no characters are given.
std::string OpenState(const char* yesNo) {
  std::string s = "1;3;0.00;10.00;5.50;";
  for (int i = 0; yesNo[i]; ++i) s += std::string(1, yesNo[i]) + ";";
  return s + "0.00;0;0.00;0.00;0.00;0.00;0.00";
}

constexpr uint8_t kRefused = 0x41;

class CancelTest : public DriverOnPeer {
 protected:
  std::string Data(size_t i) {
    auto r = peer.Requests();
    return i < r.size() ? r[i].data : "<none>";
  }
};

TEST_F(CancelTest, NothingOpenSendsOnlyTheStatusRead) {
  peer.Answer(' ', StatusBytes(0x80));
  EXPECT_EQ(0, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" ", peer.Commands());
}

TEST_F(CancelTest, FewerThanThreeStatusBytesMeanNothingOpen) {
  peer.Answer(' ', "\x80\x80");
  EXPECT_EQ(0, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" ", peer.Commands());
}

TEST_F(CancelTest, NonFiscalOnlyIsClosedAndItsResultReturned) {
  peer.Answer(' ', StatusBytes(0x81));
  peer.Status('/', kRefused);
  EXPECT_EQ(kRefused, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" /", peer.Commands());
}

TEST_F(CancelTest, BothOpenGoesOnToTheFiscalOneWhateverTheCloseGave) {
  peer.Answer(' ', StatusBytes(0x83));
  peer.Status('/', kRefused);
  EXPECT_EQ(0, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" /9", peer.Commands());
}

TEST_F(CancelTest, AcceptedCancelEndsIt) {
  peer.Answer(' ', StatusBytes(0x82));
  EXPECT_EQ(0, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" 9", peer.Commands());
}

TEST_F(CancelTest, RefusedCancelVoidsEachGroupAndClosesAZeroReceipt) {
  peer.Answer(' ', StatusBytes(0x82));
  peer.Status('9', kRefused);
  peer.Answer('r', OpenState("0000000"));
  peer.Answer('3', "0.00");
  EXPECT_EQ(0, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" 9r1135" "8", peer.Commands());
  EXPECT_EQ(kVoid + ";1;-000010.00*000001.000", Data(3));
  EXPECT_EQ(kVoid + ";2;-000005.50*000001.000", Data(4));
  EXPECT_EQ("0;0", Data(5));
  EXPECT_EQ("0;0;\";1", Data(6));
}

TEST_F(CancelTest, AStartedPaymentIsTakenBackFirst) {
  peer.Answer(' ', StatusBytes(0x82));
  peer.Status('9', kRefused);
  peer.Answer('r', OpenState("0001000"));
  peer.Answer('3', "0.00");
  EXPECT_EQ(0, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" 9r511358", peer.Commands());
  EXPECT_EQ("0;0;-", Data(3));
}

// Paying the rest of a receipt that still has something due would print a
// sale: the cancel stops before any payment instead.
TEST_F(CancelTest, VoidPathNeverPaysWhatIsStillDue) {
  peer.Answer(' ', StatusBytes(0x82));
  peer.Status('9', kRefused);
  peer.Answer('r', OpenState("0000000"));
  peer.Answer('3', "2.50");
  EXPECT_EQ(FP_ERR_CANNOT_COMPLETE, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" 9r113", peer.Commands());
}

TEST_F(CancelTest, VoidPathReturnsTheSubtotalReadsError) {
  peer.Answer(' ', StatusBytes(0x82));
  peer.Status('9', kRefused);
  peer.Answer('r', OpenState("0000000"));
  peer.Status('3', 0x51);
  EXPECT_EQ(0x51, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" 9r113", peer.Commands());
}

TEST_F(CancelTest, AFailedVoidStopsTheRest) {
  peer.Answer(' ', StatusBytes(0x82));
  peer.Status('9', kRefused);
  peer.Answer('r', OpenState("0000000"));
  peer.Status('1', 0x49);
  EXPECT_EQ(0x49, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" 9r1", peer.Commands());
}

TEST_F(CancelTest, EmptyReceiptIsPaidWithTheSmallestAmountWhenExactRestIsRefused) {
  peer.Answer(' ', StatusBytes(0x82));
  peer.Status('9', kRefused);
  peer.Answer('r', "1;3;0.00;0.00;0.00;0;0;0;0;0;0;0");
  peer.Answer('3', "0.00");
  peer.Status('5', kRefused);
  EXPECT_EQ(0, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" 9r3558", peer.Commands());
  EXPECT_EQ("0;0;0000000.01", Data(5));
}

TEST_F(CancelTest, BothPaymentsRefusedLeavesTheReceiptUnclosed) {
  peer.Answer(' ', StatusBytes(0x82));
  peer.Status('9', kRefused);
  peer.Answer('r', "1;3;0.00;0.00;0.00;0;0;0;0;0;0;0");
  peer.Answer('3', "0.00");
  peer.Status('5', kRefused);
  peer.Status('5', 0x58);
  EXPECT_EQ(0x58, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" 9r355", peer.Commands());
}

TEST_F(CancelTest, PayInsteadPaysTheSubtotal) {
  peer.Answer(' ', StatusBytes(0x82));
  peer.Status('6', kRefused);
  peer.Answer('3', "12.50");
  EXPECT_EQ(0, fp.CancelOpenReceipt(1));
  EXPECT_EQ(" 6358", peer.Commands());
  EXPECT_EQ("0;0", Data(2));
  EXPECT_EQ("0;0;0000012.50", Data(3));
}

TEST_F(CancelTest, StatusReadFailureIsReturned) {
  peer.Status(' ', 0x11);
  EXPECT_EQ(0x11, fp.CancelOpenReceipt(0));
  EXPECT_EQ(" ", peer.Commands());
}

}  // namespace
}  // namespace cmdtest
