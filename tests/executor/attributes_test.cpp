/*
 * Checks how attribute text is read into typed values. ReadAttributeText turns one optional text
 * into an AttrValue for a given kind and limits. The result carries a state (absent, present or
 * invalid) and one of a number, integer, flag, text or date; a single table drives it through
 * every kind. ReadAttributes walks rows of a TinyXML element in order. At the first invalid row
 * that has a message it prints that message to stderr, keeps it in the global g_errorText and
 * returns EXIT_CONTENT. NumberedError formats and reports a message the same way.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <climits>

#include "attributes.h"
#include "run_state.h"

namespace {

using K = AttrKind;
using S = AttrState;

// Every expected field is compared on every case, so fields that a kind does not fill must stay 0,
// false, "" or a zero date.
struct Case {
  const char* text;  // nullptr: absent
  AttrKind kind;
  AttrLimits limits;
  AttrState state;
  double number;
  long long integer;
  bool on;
  std::string text_out;
  AttrDate date;
};

// Hour and minute default to 0 so date-only rows expect midnight.
AttrDate Date(int y, int mo, int d, int h = 0, int mi = 0) {
  AttrDate date;
  date.year = y;
  date.month = mo;
  date.day = d;
  date.hour = h;
  date.minute = mi;
  return date;
}

// Default AttrLimits, for rows with no cut, range, sign or non-zero rule.
const AttrLimits kNone;

// Cents rows round from the decimal text, half away from zero. As a double 1.005 lies just under
// 1.005, yet its row expects 1.01; 9.995 carries to 10.00. "1e307" fails because x100 overflows,
// while "1e300" fits. kCInteger reads C prefixes ("017" is 15), kDecimalInteger base 10 only
// ("017" is 17, "0x10" is 0). Lax integers clamp overflow to LLONG_MAX or LLONG_MIN. Flags take
// only the spellings with true rows, leading "1" included. Date fields that fail to parse are 0.
const Case kCases[] = {
    // text kinds
    {nullptr, K::kText, kNone, S::kAbsent, 0, 0, false, "", {}},
    {"ab c", K::kText, kNone, S::kPresent, 0, 0, false, "ab c", {}},
    {"abcdef", K::kText, AttrCut(3), S::kPresent, 0, 0, false, "abc", {}},
    {"", K::kText, kNone, S::kPresent, 0, 0, false, "", {}},
    {"line", K::kConvertedText, kNone, S::kPresent, 0, 0, false, "line", {}},
    {"abcdef", K::kConvertedText, AttrCut(2), S::kPresent, 0, 0, false, "ab", {}},
    {nullptr, K::kConvertedText, kNone, S::kAbsent, 0, 0, false, "", {}},
    {"Ab", K::kFirstChar, kNone, S::kPresent, 0, 0, false, "A", {}},
    {"", K::kFirstChar, kNone, S::kPresent, 0, 0, false, "", {}},
    // decimal floating point, nothing after it
    {"1.5", K::kDecimal, kNone, S::kPresent, 1.5, 0, false, "", {}},
    {" -2e3", K::kDecimal, kNone, S::kPresent, -2000, 0, false, "", {}},
    {"", K::kDecimal, kNone, S::kPresent, 0, 0, false, "", {}},
    {"1x", K::kDecimal, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"1 ", K::kDecimal, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"0x10", K::kDecimal, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"-0X1p3", K::kDecimal, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"nan", K::kDecimal, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"-inf", K::kDecimal, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"1e999", K::kDecimal, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"0", K::kDecimal, AttrNonZero(), S::kInvalid, 0, 0, false, "", {}},
    {nullptr, K::kDecimal, kNone, S::kAbsent, 0, 0, false, "", {}},
    // decimal floating point, text after it ignored
    {"12abc", K::kDecimalLax, kNone, S::kPresent, 12, 0, false, "", {}},
    {"abc", K::kDecimalLax, kNone, S::kPresent, 0, 0, false, "", {}},
    {"0x10", K::kDecimalLax, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"infinity", K::kDecimalLax, kNone, S::kInvalid, 0, 0, false, "", {}},
    // rounded to cents
    {"10.006", K::kCents, kNone, S::kPresent, 10.01, 0, false, "", {}},
    {"-10.004", K::kCents, kNone, S::kPresent, -10.0, 0, false, "", {}},
    {"0.004", K::kCents, kNone, S::kPresent, 0, 0, false, "", {}},
    {"0.004", K::kCents, AttrNonZero(), S::kInvalid, 0, 0, false, "", {}},
    {"0.005", K::kCents, AttrNonZero(), S::kPresent, 0.01, 0, false, "", {}},
    {"1e307", K::kCents, kNone, S::kInvalid, 0, 0, false, "", {}},  // x100 overflows
    // from the decimal text, half away from zero
    {"1.005", K::kCents, kNone, S::kPresent, 1.01, 0, false, "", {}},
    {"0.145", K::kCents, kNone, S::kPresent, 0.15, 0, false, "", {}},
    {"1.115", K::kCents, kNone, S::kPresent, 1.12, 0, false, "", {}},
    {"-1.005", K::kCents, kNone, S::kPresent, -1.01, 0, false, "", {}},
    {"1.00499", K::kCents, kNone, S::kPresent, 1.0, 0, false, "", {}},
    {"9.995", K::kCents, kNone, S::kPresent, 10.0, 0, false, "", {}},
    {" +.125", K::kCents, kNone, S::kPresent, 0.13, 0, false, "", {}},
    {"100.5e-2", K::kCents, kNone, S::kPresent, 1.01, 0, false, "", {}},
    {"5e-3", K::kCents, kNone, S::kPresent, 0.01, 0, false, "", {}},
    {"4.9e-3", K::kCents, kNone, S::kPresent, 0, 0, false, "", {}},
    {"12345678.905", K::kCents, kNone, S::kPresent, 12345678.91, 0, false, "", {}},
    {"1e300", K::kCents, kNone, S::kPresent, 1e300, 0, false, "", {}},
    // signs and zero at other places
    {"-0.01", K::kCents, AttrNonNegative(), S::kInvalid, 0, 0, false, "", {}},
    {"0", K::kCents, AttrNonNegative(), S::kPresent, 0, 0, false, "", {}},
    {"-1", K::kDecimal, AttrNonNegative(), S::kInvalid, 0, 0, false, "", {}},
    {"0.0004", K::kDecimal, AttrNonZero(3), S::kInvalid, 0, 0, false, "", {}},
    {"-0.0005", K::kDecimal, AttrNonZero(3), S::kPresent, -0.0005, 0, false, "", {}},
    {"2.5x", K::kCents, kNone, S::kInvalid, 0, 0, false, "", {}},
    // percentages
    {"10%", K::kPercent, kNone, S::kPresent, 10, 0, true, "", {}},
    {"10", K::kPercent, kNone, S::kPresent, 10, 0, false, "", {}},
    {"10%x", K::kPercent, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"10 %", K::kPercent, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"nan%", K::kPercent, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"10%x", K::kPercentLax, kNone, S::kPresent, 10, 0, true, "", {}},
    {"10 %", K::kPercentLax, kNone, S::kPresent, 10, 0, false, "", {}},
    {"2.5abc", K::kPercentLax, kNone, S::kPresent, 2.5, 0, false, "", {}},
    {"inf%", K::kPercentLax, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"0x10", K::kPercentLax, kNone, S::kInvalid, 0, 0, false, "", {}},
    // integers in C notation
    {"0x1F", K::kCInteger, kNone, S::kPresent, 0, 31, false, "", {}},
    {"017", K::kCInteger, kNone, S::kPresent, 0, 15, false, "", {}},
    {"-12", K::kCInteger, kNone, S::kPresent, 0, -12, false, "", {}},
    {"", K::kCInteger, kNone, S::kPresent, 0, 0, false, "", {}},
    {"12a", K::kCInteger, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"1.0", K::kCInteger, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"99999999999999999999", K::kCInteger, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"65535", K::kCInteger, AttrRange(0, 0xFFFF), S::kPresent, 0, 65535, false, "", {}},
    {"65536", K::kCInteger, AttrRange(0, 0xFFFF), S::kInvalid, 0, 0, false, "", {}},
    {"-1", K::kCInteger, AttrRange(0, 0xFFFF), S::kInvalid, 0, 0, false, "", {}},
    {"0x10zz", K::kCIntegerLax, kNone, S::kPresent, 0, 16, false, "", {}},
    {"abc", K::kCIntegerLax, kNone, S::kPresent, 0, 0, false, "", {}},
    {"99999999999999999999", K::kCIntegerLax, kNone, S::kPresent, 0, LLONG_MAX, false, "", {}},
    // decimal integers, text after the digits ignored
    {"017", K::kDecimalInteger, kNone, S::kPresent, 0, 17, false, "", {}},
    {"12abc", K::kDecimalInteger, kNone, S::kPresent, 0, 12, false, "", {}},
    {"0x10", K::kDecimalInteger, kNone, S::kPresent, 0, 0, false, "", {}},
    {"-5", K::kDecimalInteger, kNone, S::kPresent, 0, -5, false, "", {}},
    {"abc", K::kDecimalInteger, kNone, S::kPresent, 0, 0, false, "", {}},
    {"-99999999999999999999", K::kDecimalInteger, kNone, S::kPresent, 0, LLONG_MIN, false, "", {}},
    {nullptr, K::kDecimalInteger, kNone, S::kAbsent, 0, 0, false, "", {}},
    // flags
    {"1abc", K::kFlag, kNone, S::kPresent, 0, 0, true, "", {}},
    {"yes", K::kFlag, kNone, S::kPresent, 0, 0, true, "", {}},
    {"YES", K::kFlag, kNone, S::kPresent, 0, 0, true, "", {}},
    {"true", K::kFlag, kNone, S::kPresent, 0, 0, true, "", {}},
    {"TRUE", K::kFlag, kNone, S::kPresent, 0, 0, true, "", {}},
    {"Yes", K::kFlag, kNone, S::kPresent, 0, 0, false, "", {}},
    {"true ", K::kFlag, kNone, S::kPresent, 0, 0, false, "", {}},
    {"0", K::kFlag, kNone, S::kPresent, 0, 0, false, "", {}},
    {"", K::kFlag, kNone, S::kPresent, 0, 0, false, "", {}},
    {nullptr, K::kFlag, kNone, S::kAbsent, 0, 0, false, "", {}},
    // operator numbers
    {"1", K::kOperator, kNone, S::kPresent, 0, 1, false, "", {}},
    {"255", K::kOperator, kNone, S::kPresent, 0, 255, false, "", {}},
    {"0", K::kOperator, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"256", K::kOperator, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"", K::kOperator, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"5x", K::kOperator, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"0x5", K::kOperator, kNone, S::kInvalid, 0, 0, false, "", {}},
    {"99999999999999999999", K::kOperator, kNone, S::kInvalid, 0, 0, false, "", {}},
    {nullptr, K::kOperator, kNone, S::kAbsent, 0, 0, false, "", {}},
    // dates and date-times; fields that do not parse are 0
    {"2017-01-31", K::kDate, kNone, S::kPresent, 0, 0, false, "", Date(2017, 1, 31)},
    {"2017-1", K::kDate, kNone, S::kPresent, 0, 0, false, "", Date(2017, 1, 0)},
    {"20170131", K::kDate, kNone, S::kPresent, 0, 0, false, "", Date(2017, 0, 0)},
    {"x", K::kDate, kNone, S::kPresent, 0, 0, false, "", {}},
    {"2017-03-05 14:07", K::kDate, kNone, S::kPresent, 0, 0, false, "", Date(2017, 3, 5)},
    {"2017-03-05 14:07", K::kDateTime, kNone, S::kPresent, 0, 0, false, "", Date(2017, 3, 5, 14, 7)},
    {"2017-03-05", K::kDateTime, kNone, S::kPresent, 0, 0, false, "", Date(2017, 3, 5)},
    {nullptr, K::kDateTime, kNone, S::kAbsent, 0, 0, false, "", {}},
};

TEST(AttributeReader, EachKindReadsToItsValueAndState) {
  // i names the failing case by its index in kCases.
  int i = 0;
  for (const Case& c : kCases) {
    const AttrValue v = ReadAttributeText(c.text, c.kind, c.limits);
    const std::string where =
        "case " + std::to_string(i++) + ": " + (c.text ? c.text : "(absent)");
    EXPECT_EQ(v.state, c.state) << where;
    EXPECT_DOUBLE_EQ(v.number, c.number) << where;
    EXPECT_EQ(v.integer, c.integer) << where;
    EXPECT_EQ(v.on, c.on) << where;
    EXPECT_EQ(v.text, c.text_out) << where;
    EXPECT_EQ(v.date.year, c.date.year) << where;
    EXPECT_EQ(v.date.month, c.date.month) << where;
    EXPECT_EQ(v.date.day, c.date.day) << where;
    EXPECT_EQ(v.date.hour, c.date.hour) << where;
    EXPECT_EQ(v.date.minute, c.date.minute) << where;
  }
}

// first() gives '\0' for empty text, unlike the empty text member of the kFirstChar rows.
TEST(AttributeReader, FirstCharacterOfAnEmptyTextIsNul) {
  EXPECT_EQ(ReadAttributeText("", K::kFirstChar).first(), '\0');
  EXPECT_EQ(ReadAttributeText("2x", K::kFirstChar).first(), '2');
}

class AttributeRows : public testing::Test {
 protected:
  // g_errorText is global, so it is cleared before and after each test to keep messages from
  // crossing tests.
  void SetUp() override { g_errorText.clear(); }
  void TearDown() override { g_errorText.clear(); }
};

TEST_F(AttributeRows, FirstBadRowWithAMessageNamesItsElementAndStops) {
  // The row number 3 passed to ReadAttributes fills each message's %d.
  TiXmlElement item("Item");
  item.SetAttribute("ISC", "zz");
  item.SetAttribute("Code", "12x");  // no message: left to the caller
  item.SetAttribute("Price", "0.001");
  item.SetAttribute("Quantity", "x");
  AttrValue isc, code, price, quantity, unit;
  // Rows run in order. UnitName is absent and stays kAbsent. "zz" is a present flag that is off.
  // "12x" is invalid but has no message, so reading goes on. "0.001" rounds to 0.00, fails
  // AttrNonZero and stops everything with its message, so Quantity is never read.
  const AttrRow rows[] = {
      {"UnitName", K::kConvertedText, &unit},
      {"ISC", K::kFlag, &isc},
      {"Code", K::kCInteger, &code},
      {"Price", K::kCents, &price, "Invalid price for item #%d.", AttrNonZero()},
      {"Quantity", K::kDecimal, &quantity, "Invalid quantity for item #%d."},
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadAttributes(&item, rows, 3), EXIT_CONTENT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid price for item #3.\n");
  EXPECT_EQ(g_errorText, "Invalid price for item #3.");
  EXPECT_EQ(unit.state, S::kAbsent);
  EXPECT_TRUE(isc.present());
  EXPECT_FALSE(isc.on);
  EXPECT_TRUE(code.invalid());
  EXPECT_TRUE(price.invalid());
  EXPECT_EQ(quantity.state, S::kAbsent);  // not read after the message
}

TEST_F(AttributeRows, GoodRowsGiveNoMessage) {
  TiXmlElement cash("Cash");
  cash.SetAttribute("Amount", "10.006");
  AttrValue amount, other;
  // An absent attribute is not an error even with a message attached, so only Amount's 10.006 ->
  // 10.01 is read.
  const AttrRow rows[] = {
      {"Amount", K::kCents, &amount, "Invalid cash amount #%d."},
      {"Other", K::kCents, &other, "Invalid cash amount #%d."},
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadAttributes(&cash, rows, 1), EXIT_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_DOUBLE_EQ(amount.number, 10.01);
  EXPECT_EQ(other.state, S::kAbsent);
  EXPECT_EQ(g_errorText, "");
}

TEST_F(AttributeRows, NumberedMessageIsTheErrorText) {
  testing::internal::CaptureStderr();
  // The message goes to stderr with a newline and into g_errorText without one, and the call
  // returns EXIT_CONTENT as ReadAttributes does on a bad row.
  EXPECT_EQ(NumberedError("Item #%d has to have \"Description\" attribute.", 12), EXIT_CONTENT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Item #12 has to have \"Description\" attribute.\n");
  EXPECT_EQ(g_errorText, "Item #12 has to have \"Description\" attribute.");
}

}  // namespace
