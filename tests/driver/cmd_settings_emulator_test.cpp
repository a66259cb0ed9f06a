// Settings, totals, the parameter record and the raw 0x1D commands against
// the printer emulator: what the driver programs it reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fp_emulator.h"
#include "lumo_fp.h"
#include "receipt_state.h"
#include "totals_parameters.h"

namespace {

constexpr FpResult kSyntax = 0x04;    // state 0 (idle), result 4
// Returned when a value is too long or too large for the printer, as the 39-character text line
// and the VAT rate of 150 show below.
constexpr FpResult kOverflow = 0x05;
// Returned for a VAT group the printer lacks, as group 9 for a department below.
constexpr FpResult kTaxGroup = 0x09;
constexpr FpResult kOpenIllegal = 0x42;  // state 4 (receipt open), result 2

class Settings : public ::testing::Test {
 protected:
  // Each test gets a freshly started emulator and the driver's port opened on its path; an ASSERT
  // here ends the test before its body runs if either step fails.
  void SetUp() override {
    ASSERT_TRUE(emu.Start());
    ASSERT_EQ(0, fp.OpenPort(emu.Path().c_str(), 115200));
  }
  // The data of the last request the printer took.
  std::string LastRequestData() const {
    auto requests = emu.Requests();
    if (requests.empty()) return std::string();
    const auto& f = requests.back();
    // Drops four leading and three trailing frame bytes, so only the data field is compared, e.g.
    // "0042;1;1;0;1" for ProgramParameters below.
    return std::string(f.begin() + 4, f.end() - 3);
  }
  // The data of the driver's last answer frame.
  std::string LastAnswerData() const {
    uint8_t frame[kFrameSize];
    int n = fp.CopyLastAnswer(frame);
    // A count under 7, zero or negative included, gives an empty string rather than a cut that
    // would run outside the frame.
    return n < 7 ? std::string() : std::string(frame + 4, frame + n - 3);
  }
  // One complete receipt: opened for operator op with the given flags, one item in group vat,
  // paid, closed; the totals test passes flag 4 for a refund.
  void Sell(uint8_t op, int flags, uint8_t vat, double price, double quantity) {
    ASSERT_EQ(0, fp.OpenFiscalReceipt(op, "0000", false, false, flags, nullptr, nullptr));
    ASSERT_EQ(0, fp.SellFreeItem("Goods", vat, 0, price, quantity, 0, 1));
    ASSERT_EQ(0, fp.MakePayment(0, false, 0, 1000, false));
    ASSERT_EQ(0, fp.CloseFiscalReceipt());
  }
  fpemu::Emulator emu;
  CLumoFP fp;
};

TEST_F(Settings, PaymentNamesAndRateReadBack) {
  // Slot n reads back at index n-1 (slot 5 at index 4 below), so this name comes back shortened to
  // "Card Visa".
  ASSERT_EQ(0, fp.ProgramPaymentName(2, "Card Visa Gold"));
  PaymentNames names;
  ASSERT_EQ(0, fp.ReadPaymentNames(&names));
  EXPECT_STREQ("Cash", names.paymentName[0]);
  EXPECT_STREQ("Card Visa", names.paymentName[1]);
  // With no rate programmed yet the rate reads as -1.
  EXPECT_DOUBLE_EQ(-1.0, names.paymentRate);

  ASSERT_EQ(0, fp.ProgramPaymentNameRate(5, "Euro", 1.95583));
  ASSERT_EQ(0, fp.ReadPaymentNames(&names));
  EXPECT_STREQ("Euro", names.paymentName[4]);
  EXPECT_DOUBLE_EQ(1.95583, names.paymentRate);
  EXPECT_EQ(kSyntax, fp.ProgramPaymentName(6, "Sixth"));  // five payment types
}

TEST_F(Settings, TextLinesOperatorsAndInvoiceRangeReadBack) {
  ASSERT_EQ(0, fp.ProgramTextLine(5, "Open 8-20"));
  ASSERT_EQ(0, fp.ProgramTextLine(17, "Line A"));  // the byte 'A'
  char text[256];
  ASSERT_EQ(0, fp.ReadTextLine(5, text));
  EXPECT_EQ(std::string("Open 8-20") + std::string(29, ' '), text);
  ASSERT_EQ(0, fp.ReadTextLine(17, text));
  EXPECT_EQ(std::string("Line A") + std::string(32, ' '), text);
  // 39 characters is one past the 38 a line holds.
  EXPECT_EQ(kOverflow, fp.ProgramTextLine(5, std::string(39, 'x').c_str()));
  EXPECT_EQ(kSyntax, fp.ProgramTextLine(40, "no such line"));
  ASSERT_EQ(0, fp.ReadTextLine(5, text));
  EXPECT_EQ(0, std::strncmp("Open 8-20 ", text, 10));

  ASSERT_EQ(0, fp.ProgramOperator(3, "Anna Example", "1234"));
  char name[32], password[8];
  ASSERT_EQ(0, fp.ReadOperator(3, name, password));
  EXPECT_STREQ("Anna Example", name);
  EXPECT_STREQ("1234", password);
  // An operator never programmed reads back with a default name built from its number.
  ASSERT_EQ(0, fp.ReadOperator(4, name, password));
  EXPECT_STREQ("Operator 4", name);

  // The start reads back as "100", not padded; the end keeps its given zeros.
  ASSERT_EQ(0, fp.SetInvoiceRange("100", "0000000200"));
  char start[16], end[16];
  ASSERT_EQ(0, fp.ReadInvoiceRange(start, end));
  EXPECT_STREQ("100", start);
  EXPECT_STREQ("0000000200", end);
}

TEST_F(Settings, DepartmentsInBothFormsReadBack) {
  ASSERT_EQ(0, fp.ProgramDepartment(5, "Bakery", 2));
  char name[32];
  char vat = 0;
  double value = -1;
  ASSERT_EQ(0, fp.ReadDepartment(5, name, &vat, &value));
  // Department names read back padded to 20 characters (6 + 14), and the VAT group comes back as
  // the character '2', not the number 2.
  EXPECT_EQ(std::string("Bakery") + std::string(14, ' '), name);
  EXPECT_EQ('2', vat);
  EXPECT_EQ(kTaxGroup, fp.ProgramDepartment(6, "Nowhere", 9));

  // Sixteen 4-byte fields, each at most three characters plus a terminating zero; fields left zero
  // read back as three spaces and the others space-padded to three.
  char table[64] = {0};
  std::strcpy(table + 0, "A");
  std::strcpy(table + 4, "BC");
  std::strcpy(table + 60, "XYZ");
  ASSERT_EQ(0, fp.Command47Table("CODE", table));
  char back[64];
  ASSERT_EQ(0, fp.ReadCommand67Table("CODE12", back));
  EXPECT_STREQ("A  ", back + 0);
  EXPECT_STREQ("BC ", back + 4);
  EXPECT_STREQ("   ", back + 8);
  EXPECT_STREQ("XYZ", back + 60);
}

TEST_F(Settings, VatRatesReadBack) {
  ASSERT_EQ(0, fp.ProgramVatRates("CODE", 18, 8, 5.5, 0));
  double r[8] = {0};
  // A null output pointer is passed for the fourth rate, which is not read here.
  ASSERT_EQ(0, fp.ReadVatRates(&r[0], &r[1], &r[2], nullptr));
  EXPECT_DOUBLE_EQ(18, r[0]);
  EXPECT_DOUBLE_EQ(8, r[1]);
  EXPECT_DOUBLE_EQ(5.5, r[2]);

  // 100 as the last rate is accepted; 150 below is not.
  const double eight[8] = {1, 2, 3, 4, 5, 6, 7, 100};
  ASSERT_EQ(0, fp.ProgramVatRates8("CODE", eight));
  ASSERT_EQ(0, fp.ReadVatRates8(r));
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(eight[i], r[i]) << i;

  const double tooHigh[8] = {1, 2, 3, 4, 150, 6, 7, 8};
  EXPECT_EQ(kOverflow, fp.ProgramVatRates8("CODE", tooHigh));
  ASSERT_EQ(0, fp.ReadVatRates8(r));
  // The refused write changed none of the eight rates, so group 5 keeps its earlier 5.
  EXPECT_DOUBLE_EQ(5, r[4]);  // unchanged
}

TEST_F(Settings, NothingIsProgrammedWhileAReceiptIsOpen) {
  const double rates[8] = {0};
  const char table[64] = {0};
  // Zero-initialised, so only the refusal is tested, not the record's content.
  ParameterRecord record{};
  // Each call is paired with a name that SCOPED output shows on failure; the lambdas capture fp by
  // reference and run only after the receipt is open.
  const std::vector<std::pair<const char*, std::function<FpResult()>>> commands = {
      {"payment name", [&] { return fp.ProgramPaymentName(1, "Cash"); }},
      {"text line", [&] { return fp.ProgramTextLine(1, "Text"); }},
      {"operator", [&] { return fp.ProgramOperator(1, "Name", "0000"); }},
      {"VAT rates", [&] { return fp.ProgramVatRates8("CODE", rates); }},
      {"department", [&] { return fp.ProgramDepartment(1, "Dept", 1); }},
      {"department table", [&] { return fp.Command47Table("CODE", table); }},
      {"invoice range", [&] { return fp.SetInvoiceRange("1", "2"); }},
      {"parameters", [&] { return fp.ProgramParameters(1, 1, 1, 1, 1); }},
      {"parameter record", [&] { return fp.ProgramParameterRecord(&record); }},
  };
  ASSERT_EQ(0, fp.OpenFiscalReceipt(1, "0000", false, false, 0, nullptr, nullptr));
  for (const auto& c : commands) EXPECT_EQ(kOpenIllegal, c.second()) << c.first;
  char start[16], end[16];
  // Reads still work with the receipt open, and the range is not the refused "1"/"2".
  ASSERT_EQ(0, fp.ReadInvoiceRange(start, end));
  EXPECT_STREQ("0000000001", start);
}

TEST_F(Settings, TotalsAndRegistersFollowTheDaySales) {
  Sell(3, 0, 1, 1.20, 2);  // 2.40 in group 1
  Sell(3, 0, 2, 2.50, 1);  // 2.50 in group 2
  Sell(3, 4, 1, 1.00, 1);  // refund of 1.00 in group 1
  ASSERT_EQ(0, fp.CashInOut(1, "0000", 0, 100, nullptr));

  double regs[8];
  for (double& v : regs) v = -1;
  ASSERT_EQ(0, fp.ReadRegisters8(regs));
  // Group 1 keeps 2.40: the refund of 1.00 is not taken off these registers.
  const double groups[8] = {0, 2.40, 2.50, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(groups[i], regs[i]) << i;
  // ReadRegisters is read under variant 1 and variant 0 is set back before the totals reads that
  // follow.
  ASSERT_EQ(0, fp.SetProtocolVariant(1));
  double a[5] = {-1, -1, -1, -1, -1};
  ASSERT_EQ(0, fp.ReadRegisters(&a[0], &a[1], &a[2], &a[3], &a[4]));
  EXPECT_DOUBLE_EQ(2.50, a[2]);
  EXPECT_DOUBLE_EQ(0, a[4]);
  ASSERT_EQ(0, fp.SetProtocolVariant(0));

  ASSERT_EQ(0, fp.ReadTotals0(&a[0], &a[1], &a[2], &a[3], &a[4]));
  // Sales 2.40 + 2.50 = 4.90, refunds 1.00, net 4.90 - 1.00 = 3.90, cash in 100, cash out 0.
  const double day[5] = {4.90, 1.00, 3.90, 100, 0};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(day[i], a[i]) << i;

  TotalsRecord t;
  ASSERT_EQ(0, fp.ReadTotals1Extended(1, &t));
  // count[0] is 1 now and 2 after the daily report below.
  const unsigned counts[6] = {1, 2, 1, 3, 1, 0};
  const double amounts[5] = {4.90, 1.00, 3.90, 100, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(counts[i], t.count[i]) << i;
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(amounts[i], t.amount[i]) << i;

  unsigned count = 0;
  // Sales per group with the number of sales receipts (two); ReadTotals3 gives the refunds, 1.00
  // in group 1 from one receipt.
  ASSERT_EQ(0, fp.ReadTotals2(&a[0], &a[1], &a[2], &a[3], &a[4], &count));
  EXPECT_DOUBLE_EQ(2.40, a[1]);
  EXPECT_DOUBLE_EQ(2.50, a[2]);
  EXPECT_EQ(2u, count);
  ASSERT_EQ(0, fp.ReadTotals3(&a[0], &a[1], &a[2], &a[3], &a[4], &count));
  EXPECT_DOUBLE_EQ(1.00, a[1]);
  EXPECT_EQ(1u, count);

  unsigned c1, c2, c3, d, m, y, hh, mm;
  // Two sale receipts, one refund receipt, no report yet; after the report c3 becomes 1.
  ASSERT_EQ(0, fp.ReadTotals5(&c1, &c2, &c3, &d, &m, &y, &hh, &mm));
  EXPECT_EQ(2u, c1);
  EXPECT_EQ(1u, c2);
  EXPECT_EQ(0u, c3);
  time_t now = time(nullptr);
  tm lt;
  localtime_r(&now, &lt);
  // tm_year counts from 1900, so % 100 gives the two-digit year the printer reports.
  EXPECT_EQ(static_cast<unsigned>(lt.tm_year % 100), y);

  unsigned n0, n1, n2, n3;
  double s1, s2, s3;
  // Sell used operator 3: two sales of 4.90, one refund of 1.00, net 3.90.
  ASSERT_EQ(0, fp.ReadOperatorTotals1(3, &n0, &n1, &s1, &n2, &s2, &n3, &s3));
  EXPECT_EQ(2u, n1);
  EXPECT_DOUBLE_EQ(4.90, s1);
  EXPECT_EQ(1u, n2);
  EXPECT_DOUBLE_EQ(1.00, s2);
  EXPECT_DOUBLE_EQ(3.90, s3);
  ASSERT_EQ(0, fp.ReadOperatorTotals2(3, &a[0], &a[1], &a[2], &a[3], &a[4], &count));
  EXPECT_DOUBLE_EQ(2.40, a[1]);
  EXPECT_EQ(2u, count);
  // Operator 1 made no sales, so its group total and count are zero.
  ASSERT_EQ(0, fp.ReadOperatorTotals2(1, &a[0], &a[1], &a[2], &a[3], &a[4], &count));
  EXPECT_DOUBLE_EQ(0, a[1]);
  EXPECT_EQ(0u, count);
  ASSERT_EQ(0, fp.ReadOperatorTotals5(3, &c1, &d, &m, &y, &hh, &mm));
  EXPECT_EQ(3u, c1);
  // '9' is no totals kind the printer knows.
  EXPECT_EQ(kSyntax, fp.ReadTotalsAmounts('9', &a[0], &a[1], &a[2], &a[3], &a[4]));

  // The report with true clears the day and operator totals while the counters run on.
  ASSERT_EQ(0, fp.PrintDailyReport(true));
  ASSERT_EQ(0, fp.ReadTotals0(&a[0], &a[1], &a[2], &a[3], &a[4]));
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(0, a[i]) << i;
  ASSERT_EQ(0, fp.ReadTotals1Extended(1, &t));
  EXPECT_EQ(2u, t.count[0]);  // the next day
  ASSERT_EQ(0, fp.ReadTotals5(&c1, &c2, &c3, &d, &m, &y, &hh, &mm));
  EXPECT_EQ(1u, c3);
  ASSERT_EQ(0, fp.ReadOperatorTotals1(3, &n0, &n1, &s1, &n2, &s2, &n3, &s3));
  EXPECT_EQ(0u, n1);
}

// Each model: the record as first written, what 'e' answers then, the
// answer to flag 5 turned on, what it writes, and what 'e' answers after.
struct FlagCase {
  int flags;
  // Written as the record's last field; its effect shows only in the answer strings of each case.
  uint32_t layout;
  const char* before;
  // Result of SetParameterFlag5(true); the four-flag model refuses it.
  FpResult setResult;
  const char* written;
  const char* after;
};

// Makes gtest print a case as its flag count rather than as raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.flags << " flags"; }

class ParameterFlags : public Settings, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(ParameterFlags, FlagFiveSetAndReadBackByteForByte) {
  const FlagCase& c = GetParam();
  // Set before anything is programmed, so the first write and read already use this model's field
  // count.
  emu.SetParameterFlagCount(c.flags);
  ParameterRecord first{1234, 1, 0, 1, 0, 0, c.layout};
  ASSERT_EQ(0, fp.ProgramParameterRecord(&first));
  ParameterRecord r;
  ASSERT_EQ(0, fp.ReadParameterRecord(&r));
  // The raw answer is compared byte for byte, not only the parsed record.
  EXPECT_EQ(c.before, LastAnswerData());
  EXPECT_EQ(1234u, r.number);

  EXPECT_EQ(c.setResult, fp.SetParameterFlag5(true));
  EXPECT_EQ(c.written, LastRequestData());
  ASSERT_EQ(0, fp.ReadParameterRecord(&r));
  EXPECT_EQ(c.after, LastAnswerData());
  // flag5 reads 1 only on models with five or more flags; the refused set leaves 0.
  EXPECT_EQ(c.flags >= 5 ? 1u : 0u, r.flag5);
}

// Each case is named "<n>Flags" by the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    EachModel, ParameterFlags,
    ::testing::Values(
        FlagCase{4, 0, "1234;1;0;1;0", kSyntax, "1234;1;0;1;0;1;0", "1234;1;0;1;0"},
        FlagCase{5, 0, "1234;1;0;1;0;0", 0, "1234;1;0;1;0;1;0", "1234;1;0;1;0;1"},
        FlagCase{6, 1, "1234;1;0;1;0;0;1", 0, "1234;1;0;1;0;1;1", "1234;1;0;1;0;1;1"},
        FlagCase{7, 0x8003, "1234;1;0;1;0;0;1;1", 0, "1234;1;0;1;0;1;1;1", "1234;1;0;1;0;1;1;1"},
        FlagCase{8, 0x8002, "1234;1;0;1;0;0;0;1;0", 0, "1234;1;0;1;0;1;0;1", "1234;1;0;1;0;1;0;1;0"},
        FlagCase{9, 0xC00F, "1234;1;0;1;0;0;1;1;1;1", 0, "1234;1;0;1;0;1;1;1;1;1",
                 "1234;1;0;1;0;1;1;1;1;1"}),
    [](const ::testing::TestParamInfo<FlagCase>& i) { return std::to_string(i.param.flags) + "Flags"; });

TEST_F(Settings, ParametersInTheirShortForms) {
  ASSERT_EQ(0, fp.ProgramParameters(42, 1, 1, 0, 5));
  // The number goes out padded to four digits, and the last argument 5 goes out as 1.
  EXPECT_EQ("0042;1;1;0;1", LastRequestData());
  // f5 starts at 9 so the read must overwrite it.
  unsigned number, f1, f2, f3, f4, f5 = 9;
  ASSERT_EQ(0, fp.ReadParameters(&number, &f1, &f2, &f3, &f4));
  EXPECT_EQ(42u, number);
  EXPECT_EQ(1u, f4);
  ASSERT_EQ(0, fp.ReadParameterFlag5(&f5));
  EXPECT_EQ(0u, f5);
}

TEST_F(Settings, RawCommandsReachThePrinter) {
  ASSERT_EQ(0, fp.RawSelect(3));
  ASSERT_EQ(0, fp.RawSetNumber(1, 7));
  // The two characters backslash and n in the C string reach the printer as one newline.
  ASSERT_EQ(0, fp.RawSendText("A\\nB"));
  EXPECT_EQ("A\nB", emu.RawText());
  char text[256];
  ASSERT_EQ(0, fp.RawQuery(text));
  // Selection 3, index 1, number padded to 0007, text length 3.
  EXPECT_STREQ("3;1;0007;0003", text);

  ASSERT_EQ(0, fp.RawSetNumber(0, 123456));
  ASSERT_EQ(0, fp.RawSendText(std::string(300, 'x').c_str()));
  // 300 bytes are cut to 248.
  EXPECT_EQ(std::string(248, 'x'), emu.RawText());
  ASSERT_EQ(0, fp.RawQuery(text));
  // A number longer than four digits goes out unpadded; the length reads 0248.
  EXPECT_STREQ("3;0;123456;0248", text);

  emu.ResetRecord();
  // 257 comes back with no exchange on the line: selection 5 is refused before anything is sent.
  EXPECT_EQ(257, fp.RawSelect(5));
  EXPECT_TRUE(emu.Exchanges().empty());
  ASSERT_EQ(0, fp.RawSelect(4));
  unsigned first = 0;  // a framed command right after still gets its answer
  ASSERT_EQ(0, fp.ReadReceiptNumbers(&first));
  ASSERT_EQ(0, fp.RawQuery(text));
  // Selection 4 took effect while the number and length set earlier remain.
  EXPECT_STREQ("4;0;123456;0248", text);
}

}  // namespace
