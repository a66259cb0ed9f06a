// The bytes each command family puts on the wire, and the requests it
// refuses without sending anything.
#include <cmath>
#include <functional>
#include <string>

#include "cmd_fixture.h"

namespace cmdtest {
namespace {

// A string of n blanks, used to spell out the padding of fixed-width fields.
std::string B(size_t n) { return std::string(n, ' '); }

// A call, the command byte and data it is expected to send, and an optional data answer to queue
// for that command byte first.
struct WireCase {
  const char* what;
  std::function<FpResult(CLumoFP&)> call;
  uint8_t cmd;
  // The opening cases fix the layout. The operator comes first, then the code padded to 4. A
  // client reference is padded to 13, and one starting with a blank goes out as 13 blanks. Invoice
  // buyer fields are padded to 26, 16, 13, 13 and 30. A fiscal document type of 9 goes out as 1,
  // since only its low three bits are kept. Short non-fiscal receipts cut the code to 4.
  std::string data;
  const char* answer = nullptr;  // data answer to script, if the command reads one
};

// Sales use a ten-wide price with two decimals ("0000001.20") and a ten-wide quantity with three
// decimals. The text is cut to 36. Percentages go out as ",-10.00%" or ",005.00%", and amounts
// after ':' as "-000001.50". Flag 2 switches the command to '<', and flag 4 switches it to '='
// with the quantity sent as "3/4". Department 5 goes out as the byte 0x85 (0x80 | 5), and
// department 7 as 0x87. Coded cash sends its code the same way.
const WireCase kWire[] = {
    // opening
    {"fiscal receipt", [](CLumoFP& f) { return f.OpenFiscalReceipt(1, "0000", false, true, 0, nullptr, nullptr); },
     '0', "1;0000;0;1;0"},
    {"refund with referenced receipt only",
     [](CLumoFP& f) { return f.OpenFiscalReceipt(12, "12", true, false, 4 | 8, "", "123"); },
     '0', "12;12  ;1;0;4;" + B(13) + ";123"},
    {"client reference padded", [](CLumoFP& f) { return f.OpenFiscalReceipt(1, "0000", false, false, 2, "#77", nullptr); },
     '0', "1;0000;0;0;2;#77" + B(10)},
    {"client reference starting with a blank",
     [](CLumoFP& f) { return f.OpenFiscalReceipt(1, "0000", false, false, 0, " x", "9"); },
     '0', "1;0000;0;0;0;" + B(13) + ";9"},
    {"short opening", [](CLumoFP& f) { return f.OpenFiscalReceiptShort(3, "1", 2); }, '0', "3;1   ;0;0;2"},
    {"invoice", [](CLumoFP& f) { return f.OpenInvoice(1, "0000", "Buyer", "Contact", "123", "BG123", "Street 1"); },
     '0', "1;0000;0;0;1;Buyer" + B(21) + ";Contact" + B(9) + ";123" + B(10) + ";BG123" + B(8) + ";Street 1" + B(22)},
    {"fiscal document keeps the low three type bits",
     [](CLumoFP& f) { return f.OpenFiscalDocument(2, "0000", 9, true, "L1", nullptr, "", "V", "R", "D"); },
     '0', "2;0000;1;0;3;L1" + B(30) + ";" + B(32) + ";" + B(32) + ";V" + B(19) + ";" + B(22) + ";R" + B(21) + ";D" + B(15)},
    {"non-fiscal receipt", [](CLumoFP& f) { return f.OpenNonFiscalReceipt(1, "0000", false); }, '.', "1;0000;0"},
    {"non-fiscal receipt with J", [](CLumoFP& f) { return f.OpenNonFiscalReceipt(9, nullptr, true); }, '.', "9;    ;J"},
    {"sales receipt", [](CLumoFP& f) { return f.OpenSalesReceipt(3, "12", true, false); }, '0', "3;12  ;1;0;0"},
    {"short non-fiscal receipt", [](CLumoFP& f) { return f.OpenNonFiscalReceiptShort(2, "123456"); }, '.', "2;1234"},
    // selling
    {"free sale", [](CLumoFP& f) { return f.SellFreeItem("Bread", 2, 0, 1.2, 2, 0, 1); },
     '1', "Bread" + B(31) + ";2;0000001.20*000002.000"},
    {"free sale at the lowest price", [](CLumoFP& f) { return f.SellFreeItem("X", 1, 0, -99999999, 1, 0, 1); },
     '1', "X" + B(35) + ";1;-99999999*000001.000"},
    {"free sale text cut to 36", [](CLumoFP& f) { return f.SellFreeItem(std::string(40, 'a').c_str(), 'A', 0, 1, 1, 0, 1); },
     '1', std::string(36, 'a') + ";A;0000001.00*000001.000"},
    {"percentage discount", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 0, 1, 1, -10, 1); },
     '1', "X" + B(35) + ";0;0000001.00*000001.000,-10.00%"},
    {"percentage surcharge", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 0, 1, 1, 5, 1); },
     '1', "X" + B(35) + ";0;0000001.00*000001.000,005.00%"},
    {"amount adjustment has no limit", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 1, 1, 1, 123456789.5, 1); },
     '1', "X" + B(35) + ";0;0000001.00*000001.000:123456789.50"},
    {"amount discount", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 1, 1, 1, -1.5, 1); },
     '1', "X" + B(35) + ";0;0000001.00*000001.000:-000001.50"},
    {"flag 2 sells with '<'", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 2, 1, 1, 0, 1); },
     '<', "X" + B(35) + ";0;0000001.00*000001.000"},
    {"flag 4 sells a fraction with '='", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 6, 1, 3, 0, 4); },
     '=', "X" + B(35) + ";0;0000001.00*3/4"},
    {"void sale", [](CLumoFP& f) { return f.SellFreeItemVoid("X", 3, 2.5, 1); },
     '<', "X" + B(35) + ";3;-000002.50*000001.000"},
    {"extended sale without quantity and lines",
     [](CLumoFP& f) { return f.SellItemExtended("C1", "Desc", "", 3.5, 1, 0, "", "", 'B', 5); },
     '1', "C1" + B(18) + ";Desc" + B(26) + ";B; 5%;0000003.50"},
    {"extended sale with lines, quantity and adjustment",
     [](CLumoFP& f) { return f.SellItemExtended("C1", "Desc", "L1", 3.5, 2, -1.5, nullptr, "", 'B', 12); },
     '1', "C1" + B(18) + ";Desc" + B(26) + "$L1" + B(28) + "$" + B(30) + ";B;12%;0000003.50*000002.000,-1.50"},
    {"programmed item", [](CLumoFP& f) { return f.SellPluItem(false, 7, 0, 1, 0); }, '2', "+00007*000001.000"},
    {"programmed item with price and amount discount",
     [](CLumoFP& f) { return f.SellPluItemWithPrice(true, 99999, 1, 2, -0.5, 4.2); },
     '2', "-99999$0000004.20*000002.000:-000000.50"},
    {"department item", [](CLumoFP& f) { return f.SellDepartmentItem("D", 5, 0, 1, 1, 0); },
     '4', "D" + B(35) + ";\x85;0000001.00*000001.000"},
    {"department item with a percentage",
     [](CLumoFP& f) { return f.SellDepartmentItemPercent("Dep", 7, 2.5, 3, -10); },
     '4', "Dep" + B(33) + ";\x87;0000002.50*000003.000,-10.00%"},
    // subtotal and payment
    {"subtotal read", [](CLumoFP& f) { return f.MakeSubtotal(nullptr, 0, 255, 0); }, '3', "0;0", "0.00"},
    {"subtotal percentage", [](CLumoFP& f) { return f.MakeSubtotal(nullptr, 5, 255, -10); }, '3', "1;0,-10.00%", "0.00"},
    {"subtotal amount", [](CLumoFP& f) { return f.MakeSubtotal(nullptr, 1, 255, 2.5); }, '3', "1;0:0000002.50", "0.00"},
    {"payment", [](CLumoFP& f) { return f.MakePayment(1, false, 1, 20, false); }, '5', "1;0;0000020.00;1"},
    {"payment of an amount", [](CLumoFP& f) { return f.MakePaymentAmount(3, true, 2, 12.5); }, '5', "3;1;0000012.50;2"},
    {"exact-rest payment", [](CLumoFP& f) { return f.MakePayment(0, false, 1, 0.01, true); }, '5', "0;0;\";1"},
    {"short payment of the rest sign", [](CLumoFP& f) { return f.MakeShortPayment(0, false, -1.0); }, '5', "0;0;-"},
    {"short payment", [](CLumoFP& f) { return f.MakeShortPayment(2, true, 0.01); }, '5', "2;1;0000000.01"},
    {"adjustment '>' by percentage", [](CLumoFP& f) { return f.Command3E(1, nullptr, 6, -10); },
     '>', "1;1,-10.00%", "5.00"},
    {"adjustment '>' by amount", [](CLumoFP& f) { return f.Command3E(7, nullptr, 0, 2.5); },
     '>', "1;0:0000002.50", "5.00"},
    {"adjustment '>' first position", [](CLumoFP& f) { return f.Command3E(0, nullptr, 1, 3); },
     '>', "2;1:0000003.00", "5.00"},
    {"mode B", [](CLumoFP& f) { return f.Command2AWithMode('2'); }, '*', "B"},
    {"close", [](CLumoFP& f) { return f.CloseFiscalReceipt(); }, '8', ""},
    // free text, cash, display
    {"free text cut for every alignment", [](CLumoFP& f) { return f.PrintFreeText(std::string(40, 'z').c_str(), 2); },
     '7', std::string(34, 'z')},
    {"empty free text", [](CLumoFP& f) { return f.PrintFreeText("", 1); }, '7', B(34)},
    {"free text centred", [](CLumoFP& f) { return f.PrintFreeText("ABC", 2); }, '7', B(15) + "ABC" + B(16)},
    {"free text right", [](CLumoFP& f) { return f.PrintFreeText("ABC", 1); }, '7', B(31) + "ABC"},
    {"free text left", [](CLumoFP& f) { return f.PrintFreeText("ABC", 3); }, '7', "ABC" + B(31)},
    {"cash in", [](CLumoFP& f) { return f.CashInOut(1, "0000", 0, 100, nullptr); }, ';', "1;0000;0;0000100.00"},
    {"cash out", [](CLumoFP& f) { return f.CashInOut(1, "0000", 0, -250, ""); }, ';', "1;0000;0;-000250.00"},
    {"cash with text", [](CLumoFP& f) { return f.CashInOut(1, "0000", 0, 1, "Till"); }, ';', "1;0000;0;0000001.00;@Till" + B(30)},
    {"coded cash", [](CLumoFP& f) { return f.CashInOutCoded(2, "0000", 5, 1234); }, ';', "2;0000;\x85;0000001234"},
    {"display line cut", [](CLumoFP& f) { return f.SetDisplayLine1("abcdefghijklmnopqrstuvwxy"); }, '%', "abcdefghijklmnopqrst"},
    {"empty display line", [](CLumoFP& f) { return f.SetDisplayLine2(""); }, '&', B(20)},
    {"both display lines", [](CLumoFP& f) { return f.SetDisplayLines("Hi"); }, 0x27, "Hi" + B(38)},
    {"duplicate", [](CLumoFP& f) { return f.PrintLastDuplicate(); }, ':', ""},
    // commands without data
    {"command 0x22", [](CLumoFP& f) { return f.Command22(); }, '"', ""},
    {"command 0x24", [](CLumoFP& f) { return f.Command24(); }, '$', ""},
    {"command 0x28", [](CLumoFP& f) { return f.Command28(); }, '(', ""},
    {"command 0x29", [](CLumoFP& f) { return f.Command29(); }, ')', ""},
    {"command 0x2A", [](CLumoFP& f) { return f.Command2A(); }, '*', ""},
    {"command 0x2B", [](CLumoFP& f) { return f.Command2B(); }, '+', ""},
    {"command 0x6C", [](CLumoFP& f) { return f.Command6C(); }, 'l', ""},
    // reports
    {"daily Z", [](CLumoFP& f) { return f.PrintDailyReport(true, false); }, '|', "Z"},
    {"daily Z on 0x7F", [](CLumoFP& f) { return f.PrintDailyReport(true, true); }, 0x7F, "Z"},
    {"daily X", [](CLumoFP& f) { return f.PrintDailyReport(false); }, '|', "X"},
    {"item report", [](CLumoFP& f) { return f.PrintItemReport(true); }, '~', "Z"},
    {"department report", [](CLumoFP& f) { return f.PrintDepartmentReport(false); }, 'v', "X"},
    {"operator report", [](CLumoFP& f) { return f.PrintOperatorReport(false, 3); }, '}', "X;3"},
    {"short block report", [](CLumoFP& f) { return f.PrintReportByBlocks(false, 12, 345); }, 'y', "0012;0345"},
    {"detailed block report", [](CLumoFP& f) { return f.PrintReportByBlocks(true, 0, 9999); }, 'x', "0000;9999"},
    {"short date report", [](CLumoFP& f) { return f.PrintReportByDates(false, 1, 3, 24, 31, 3, 24); }, '{', "010324;310324"},
    {"detailed date report, four-digit years",
     [](CLumoFP& f) { return f.PrintReportByDates(true, 1, 12, 2023, 5, 1, 2024); }, 'z', "011223;050124"},
    {"report E", [](CLumoFP& f) { return f.PrintReportE(7); }, '|', "E"},
    {"report W", [](CLumoFP& f) { return f.PrintReportW(); }, 'w', ""},
};

class WireTest : public DriverOnPeer {};

// Subtotal and '>' read a data answer, so their cases queue one. An exact-rest payment sends '"'
// in place of the amount, and a short payment of -1 sends '-'. Free text is 34 wide: with
// alignment 2, "ABC" gets 15 blanks before and 16 after; 1 aligns right and 3 aligns left. Display
// lines are 20 wide, or 40 for both lines. Report dates send two-digit years, so 2023 goes out as
// 23.
TEST_F(WireTest, EachOperationSendsItsRequest) {
  for (const WireCase& c : kWire) {
    peer.Clear();
    if (c.answer) peer.Answer(c.cmd, c.answer);
    EXPECT_EQ(0, c.call(fp)) << c.what;
    uint8_t cmd = 0;
    EXPECT_EQ(c.data, OnlyRequest(&cmd)) << c.what;
    EXPECT_EQ(c.cmd, cmd) << c.what;
  }
}

TEST_F(WireTest, VariantOneAppendsItsCharacters) {
  ASSERT_EQ(0, fp.SetProtocolVariant(1));
  // Each MakeSubtotal reads a data answer, so one answer is queued per subtotal call.
  for (int i = 0; i < 3; ++i) peer.Answer('3', "1.00");
  EXPECT_EQ(0, fp.MakeSubtotal(nullptr, 4, 'A', 10));
  EXPECT_EQ(0, fp.MakeSubtotal(nullptr, 1, 0, 2));
  EXPECT_EQ(0, fp.MakeSubtotal(nullptr, 0, 'A', 0));
  EXPECT_EQ(0, fp.PrintReportE(7));
  auto r = peer.Requests();
  ASSERT_EQ(4u, r.size());
  // In variant 1, a percentage subtotal writes 10 as " 10.00%" and appends ";A". An amount
  // subtotal appends ";0", and mode 0 adds nothing. Report E pads 7 to "0007", and 10000 is
  // refused.
  EXPECT_EQ("0;0, 10.00%;A", r[0].data);
  EXPECT_EQ("1;0:0000002.00;0", r[1].data);
  EXPECT_EQ("0;0", r[2].data);
  EXPECT_EQ("E0007", r[3].data);
  EXPECT_EQ(FP_ERR_INPUT, fp.PrintReportE(10000));
}

// A request that fills the link's 219 bytes is sent; one byte more is not.
TEST_F(WireTest, RequestsUpToTheLinkLimitGo) {
  // base is "1;0000;0;0;0;" (13 bytes) plus 13 blanks for the empty client reference plus ';',
  // giving 27 bytes. That leaves 192 sevens for the referenced receipt to reach 219 bytes.
  const std::string base = "1;0000;0;0;0;" + B(13) + ";";
  std::string receipt(219 - base.size(), '7');
  EXPECT_EQ(0, fp.OpenFiscalReceipt(1, "0000", false, false, 0, nullptr, receipt.c_str()));
  EXPECT_EQ(base + receipt, OnlyRequest());
  peer.Clear();
  // A 193rd seven makes the request 220 bytes, which is refused with nothing sent.
  receipt += '7';
  EXPECT_EQ(FP_ERR_INPUT, fp.OpenFiscalReceipt(1, "0000", false, false, 0, nullptr, receipt.c_str()));
  EXPECT_TRUE(peer.Requests().empty());
}

struct RefusedCase {
  const char* what;
  std::function<FpResult(CLumoFP&)> call;
};

// 250 bytes is more than a whole 219-byte request, so any field carrying this string overflows.
const std::string kLong(250, 'r');

// The limits are shown case by case. A free price of -99999999 goes out but 100000000 does not.
// NaN is refused in any value, and negative quantities are refused. A fraction needs a whole
// quantity and a nonzero denominator. A percentage of 1000 and flag value 8 are refused. Amounts
// too wide for their field are refused even by the Unchecked calls. PLU 100000 and short PLU 1001
// are refused, as are department 100, receipt operators 0 and 21, invoice, non-fiscal and cash
// operators 10, and cash code 128.
const RefusedCase kRefused[] = {
    {"free price too high", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 0, 100000000, 1, 0, 1); }},
    {"negative quantity", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 0, 1, -1, 0, 1); }},
    {"fraction of a broken quantity", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 4, 1, 2.5, 0, 4); }},
    {"fraction over 0", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 4, 1, 3, 0, 0); }},
    {"percentage 1000", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 0, 1, 1, 1000, 1); }},
    {"flags 8", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 8, 1, 1, 0, 1); }},
    {"amount discount 1e300", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 1, 1, 1, 1e300, 1); }},
    {"amount discount beyond its field", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 1, 1, 1, -1e15, 1); }},
    {"percentage nan", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 0, 1, 1, NAN, 1); }},
    {"price nan", [](CLumoFP& f) { return f.SellFreeItem("X", 0, 0, NAN, 1, 0, 1); }},
    {"unchecked price 1e300", [](CLumoFP& f) { return f.SellFreeItemUnchecked("X", 0, 0, 1e300, 1, 0, 1); }},
    {"unchecked quantity inf", [](CLumoFP& f) { return f.SellFreeItemUnchecked("X", 0, 0, 1, INFINITY, 0, 1); }},
    {"unchecked percentage 1e300", [](CLumoFP& f) { return f.SellFreeItemUnchecked("X", 0, 0, 1, 1, 1e300, 1); }},
    {"unchecked fraction too big", [](CLumoFP& f) { return f.SellFreeItemUnchecked("X", 0, 4, 1, 1e12, 0, 1); }},
    {"extended percent 100", [](CLumoFP& f) { return f.SellItemExtended("C", "D", "", 1, 1, 0, "", "", 'A', 100); }},
    {"extended adjustment", [](CLumoFP& f) { return f.SellItemExtended("C", "D", "", 1, 1, 1000, "", "", 'A', 1); }},
    {"plu 100000", [](CLumoFP& f) { return f.SellPluItem(false, 100000, 0, 1, 0); }},
    {"plu adjustment kind 2", [](CLumoFP& f) { return f.SellPluItem(false, 1, 2, 1, 0); }},
    {"plu amount discount 1e300", [](CLumoFP& f) { return f.SellPluItem(false, 1, 1, 1, 1e300); }},
    {"plu price 1e300", [](CLumoFP& f) { return f.SellPluItemWithPrice(false, 1, 0, 1, 0, 1e300); }},
    {"plu price nan", [](CLumoFP& f) { return f.SellPluItemWithPrice(false, 1, 0, 1, 0, NAN); }},
    {"short plu 1001", [](CLumoFP& f) { return f.SellPluItemShort(false, 1001, 1, 0); }},
    {"department 100", [](CLumoFP& f) { return f.SellDepartmentItem("D", 100, 0, 1, 1, 0); }},
    {"subtotal percentage", [](CLumoFP& f) { return f.MakeSubtotal(nullptr, 4, 255, 1000); }},
    {"subtotal nan", [](CLumoFP& f) { return f.MakeSubtotal(nullptr, 1, 255, NAN); }},
    {"'>' without a value", [](CLumoFP& f) { return f.Command3E(1, nullptr, 4, 0); }},
    {"'>' percentage 1000", [](CLumoFP& f) { return f.Command3E(1, nullptr, 4, 1000); }},
    {"payment -1", [](CLumoFP& f) { return f.MakePayment(0, false, 1, -1, false); }},
    {"payment 1e300", [](CLumoFP& f) { return f.MakePayment(0, false, 1, 1e300, false); }},
    {"unchecked payment 1e300", [](CLumoFP& f) { return f.MakePaymentUnchecked(0, false, 1, 1e300, false); }},
    {"short payment -2", [](CLumoFP& f) { return f.MakeShortPayment(0, false, -2); }},
    {"short payment type 10", [](CLumoFP& f) { return f.MakeShortPayment(10, false, 1); }},
    {"receipt operator 0", [](CLumoFP& f) { return f.OpenFiscalReceipt(0, "", false, false, 0, nullptr, nullptr); }},
    {"receipt operator 21", [](CLumoFP& f) { return f.OpenFiscalReceipt(21, "", false, false, 0, nullptr, nullptr); }},
    {"client reference beyond the request",
     [](CLumoFP& f) { return f.OpenFiscalReceipt(1, "", false, false, 0, kLong.c_str(), nullptr); }},
    {"invoice operator 10", [](CLumoFP& f) { return f.OpenInvoice(10, "", "", "", "", "", ""); }},
    {"non-fiscal operator 10", [](CLumoFP& f) { return f.OpenNonFiscalReceipt(10, "", false); }},
    {"mode 3", [](CLumoFP& f) { return f.Command2AWithMode(3); }},
    {"cash operator 0", [](CLumoFP& f) { return f.CashInOut(0, "", 0, 1, nullptr); }},
    {"cash operator 10", [](CLumoFP& f) { return f.CashInOut(10, "", 0, 1, nullptr); }},
    {"cash type 10", [](CLumoFP& f) { return f.CashInOut(1, "", 10, 1, nullptr); }},
    {"cash amount", [](CLumoFP& f) { return f.CashInOut(1, "", 0, 1e10, nullptr); }},
    {"cash text beyond the request", [](CLumoFP& f) { return f.CashInOut(1, "", 0, 1, kLong.c_str()); }},
    {"cash code 128", [](CLumoFP& f) { return f.CashInOutCoded(1, "", 128, 1); }},
    {"block 10000", [](CLumoFP& f) { return f.PrintReportByBlocks(false, 1, 10000); }},
    {"year 1999", [](CLumoFP& f) { return f.PrintReportByDates(false, 1, 1, 1999, 1, 1, 24); }},
    {"month 100", [](CLumoFP& f) { return f.PrintReportByDates(false, 1, 100, 24, 1, 1, 24); }},
    {"operator report 10", [](CLumoFP& f) { return f.PrintOperatorReport(false, 10); }},
    {"read operator 0", [](CLumoFP& f) { return f.ReadOperator(0, nullptr, nullptr); }},
    {"read operator 10", [](CLumoFP& f) { return f.ReadOperator(10, nullptr, nullptr); }},
    {"read department 100", [](CLumoFP& f) {
       char name[32], vat;
       double v;
       // The call is expected to refuse department 100 before sending any request.
       return f.ReadDepartment(100, name, &vat, &v);
     }},
    {"database info without an output", [](CLumoFP& f) {
       int a, b;
       // A null first output is refused even though the other two outputs are given.
       return f.ReadDatabaseInfo(nullptr, &a, &b);
     }},
};

// Requests() is checked before Clear, so a call that sends anything fails its own case.
TEST_F(WireTest, OutOfRangeAndOverlongRequestsAreNeverSent) {
  for (const RefusedCase& c : kRefused) {
    EXPECT_EQ(FP_ERR_INPUT, c.call(fp)) << c.what;
    EXPECT_TRUE(peer.Requests().empty()) << c.what;
    peer.Clear();
  }
}

// In variant 1, receipt state and VAT-rate reads refuse a null last output and send nothing.
TEST_F(WireTest, VariantOneNeedsEveryOutput) {
  ASSERT_EQ(0, fp.SetProtocolVariant(1));
  int flags;
  unsigned number;
  double a1, a2, a3, a4, r[4];
  EXPECT_EQ(FP_ERR_INPUT, fp.ReadReceiptState(&flags, &number, &a1, &a2, &a3, &a4, nullptr));
  EXPECT_EQ(FP_ERR_INPUT, fp.ReadVatRates(&r[0], &r[1], &r[2], nullptr));
  EXPECT_TRUE(peer.Requests().empty());
}

// No answers are queued for these reads. The text line reads still return 0, while the department
// and table reads end in a content error.
TEST_F(WireTest, ReadingSelectors) {
  char text[256];
  char vat;
  double v;
  EXPECT_EQ(0, fp.ReadTextLine(5, text));
  EXPECT_EQ(0, fp.ReadTextLine(65, text));
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadDepartment(7, text, &vat, &v));
  char table[64];
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadCommand67Table("12345", table));
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadCommand67Table("123456", table));
  EXPECT_EQ(0, fp.ProbeTextLine(1));
  auto r = peer.Requests();
  ASSERT_EQ(5u, r.size());
  EXPECT_EQ("5", r[0].data);
  EXPECT_EQ("A", r[1].data);
  EXPECT_EQ("07", r[2].data);
  EXPECT_EQ('g', r[2].cmd);
  EXPECT_EQ("0", r[3].data);
  EXPECT_EQ("123456", r[4].data);
}

}  // namespace
}  // namespace cmdtest
