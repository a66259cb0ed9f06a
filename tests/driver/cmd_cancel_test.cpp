// Ending whatever receipt an earlier run left open, command by command.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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

// One answer of the scripted printer to the next request with command cmd.
struct Reply {
  char cmd;
  bool data;  // a data answer with text; otherwise a short answer with status
  std::string text;
  uint8_t status;
};
Reply Answer(char cmd, const std::string& text) { return {cmd, true, text, 0}; }
Reply Status(char cmd, uint8_t status) { return {cmd, false, "", status}; }

struct CancelCase {
  const char* name;
  std::vector<Reply> script;
  int payInstead;      // CancelOpenReceipt's argument
  int result;          // what it returns
  const char* commands;  // the command bytes sent, in order
  std::vector<std::pair<size_t, std::string>> data;  // request number: its data
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

const std::string kEmptyState = "1;3;0.00;0.00;0.00;0;0;0;0;0;0;0";

const CancelCase kCases[] = {
    {"NothingOpenSendsOnlyTheStatusRead", {Answer(' ', StatusBytes(0x80))}, 0, 0, " ", {}},
    {"FewerThanThreeStatusBytesMeanNothingOpen", {Answer(' ', "\x80\x80")}, 0, 0, " ", {}},
    {"NonFiscalOnlyIsClosedAndItsResultReturned",
     {Answer(' ', StatusBytes(0x81)), Status('/', kRefused)}, 0, kRefused, " /", {}},
    {"BothOpenGoesOnToTheFiscalOneWhateverTheCloseGave",
     {Answer(' ', StatusBytes(0x83)), Status('/', kRefused)}, 0, 0, " /9", {}},
    {"AcceptedCancelEndsIt", {Answer(' ', StatusBytes(0x82))}, 0, 0, " 9", {}},
    {"RefusedCancelVoidsEachGroupAndClosesAZeroReceipt",
     {Answer(' ', StatusBytes(0x82)), Status('9', kRefused), Answer('r', OpenState("0000000")),
      Answer('3', "0.00")},
     0, 0, " 9r1135" "8",
     {{3, kVoid + ";1;-000010.00*000001.000"},
      {4, kVoid + ";2;-000005.50*000001.000"},
      {5, "0;0"},
      {6, "0;0;\";1"}}},
    {"AStartedPaymentIsTakenBackFirst",
     {Answer(' ', StatusBytes(0x82)), Status('9', kRefused), Answer('r', OpenState("0001000")),
      Answer('3', "0.00")},
     0, 0, " 9r511358", {{3, "0;0;-"}}},
    // Paying the rest of a receipt that still has something due would print
    // a sale: the cancel stops before any payment instead.
    {"VoidPathNeverPaysWhatIsStillDue",
     {Answer(' ', StatusBytes(0x82)), Status('9', kRefused), Answer('r', OpenState("0000000")),
      Answer('3', "2.50")},
     0, FP_ERR_CANNOT_COMPLETE, " 9r113", {}},
    {"VoidPathReturnsTheSubtotalReadsError",
     {Answer(' ', StatusBytes(0x82)), Status('9', kRefused), Answer('r', OpenState("0000000")),
      Status('3', 0x51)},
     0, 0x51, " 9r113", {}},
    {"AFailedVoidStopsTheRest",
     {Answer(' ', StatusBytes(0x82)), Status('9', kRefused), Answer('r', OpenState("0000000")),
      Status('1', 0x49)},
     0, 0x49, " 9r1", {}},
    {"EmptyReceiptIsPaidWithTheSmallestAmountWhenExactRestIsRefused",
     {Answer(' ', StatusBytes(0x82)), Status('9', kRefused), Answer('r', kEmptyState),
      Answer('3', "0.00"), Status('5', kRefused)},
     0, 0, " 9r3558", {{5, "0;0;0000000.01"}}},
    {"BothPaymentsRefusedLeavesTheReceiptUnclosed",
     {Answer(' ', StatusBytes(0x82)), Status('9', kRefused), Answer('r', kEmptyState),
      Answer('3', "0.00"), Status('5', kRefused), Status('5', 0x58)},
     0, 0x58, " 9r355", {}},
    {"PayInsteadPaysTheSubtotal",
     {Answer(' ', StatusBytes(0x82)), Status('6', kRefused), Answer('3', "12.50")},
     1, 0, " 6358", {{2, "0;0"}, {3, "0;0;0000012.50"}}},
    {"StatusReadFailureIsReturned", {Status(' ', 0x11)}, 0, 0x11, " ", {}},
};

class CancelTest : public DriverOnPeer, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, EndsWhatIsOpen) {
  const CancelCase& c = GetParam();
  for (const Reply& r : c.script) {
    if (r.data)
      peer.Answer(r.cmd, r.text);
    else
      peer.Status(r.cmd, r.status);
  }
  EXPECT_EQ(c.result, fp.CancelOpenReceipt(c.payInstead));
  EXPECT_EQ(c.commands, peer.Commands());
  const std::vector<Request> requests = peer.Requests();
  for (const auto& d : c.data) {
    ASSERT_LT(d.first, requests.size());
    EXPECT_EQ(d.second, requests[d.first].data) << "request " << d.first;
  }
}

INSTANTIATE_TEST_SUITE_P(Cancel, CancelTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CancelCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace cmdtest
