// What the programming commands put on the wire, and the settings they
// refuse without sending anything.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "cmd_fixture.h"

namespace cmdtest {
namespace {

// A string of n blanks, used to spell out the padding of fixed-width fields.
std::string B(size_t n) { return std::string(n, ' '); }

// Sixteen empty entries, or one entry filled with text at place.
struct Table64 {
  // Holds sixteen four-byte entries. The zero fill keeps any text shorter than four characters
  // terminated inside its own slot.
  char bytes[64] = {};
  Table64() = default;
  // Copies text without its terminator into entry place (0 to 15). A four-character text fills the
  // slot and leaves no NUL, which Command47Table is expected to refuse.
  Table64(int place, const char* text) { memcpy(bytes + 4 * place, text, strlen(text)); }
};

// A setting call with the command byte and data it should send. The variant is set before every
// call and defaults to 0, so no case inherits the variant of the case before it.
struct ProgramCase {
  const char* what;
  std::function<FpResult(CLumoFP&)> call;
  uint8_t cmd;
  std::string data;
  int variant = 0;
};

// The fifth rate, 150, is expected to go out as "150.00%". For the four-rate call, variant 0 sends
// three rates and variant 1 sends four, and each rate is written with two decimals and a '%'.
const double kRates8[8] = {1, 2, 3, 4, 150, 6, 7, 8};

// The expected data shows the field rules. Payment names are padded or cut to 10. Rates use a
// ten-wide, five-decimal field that grows for wider values. Operator names are cut to 20 and
// passwords to 4, and codes to 6. Text line numbers go out as one byte, '0' plus the number modulo
// 256: 65 gives 0x71 'q', and 257 gives 0x31 '1'. 'W' mode 2 adds a six-wide text, while other
// modes send only the mode number.
const ProgramCase kProgram[] = {
    {"payment name", [](CLumoFP& f) { return f.ProgramPaymentName(1, "Cash"); }, 'D', "1;Cash" + B(6)},
    {"payment name cut to 10", [](CLumoFP& f) { return f.ProgramPaymentName(9, "Credit card!"); },
     'D', "9;Credit car"},
    {"payment name null", [](CLumoFP& f) { return f.ProgramPaymentName(2, nullptr); }, 'D', "2;" + B(10)},
    {"payment name with rate", [](CLumoFP& f) { return f.ProgramPaymentNameRate(2, "Euro", 1.95583); },
     'D', "2;Euro" + B(6) + ";   1.95583"},
    {"payment name with a wide rate", [](CLumoFP& f) { return f.ProgramPaymentNameRate(3, "X", 123456.5); },
     'D', "3;X" + B(9) + ";123456.50000"},
    {"clock at its highest", [](CLumoFP& f) { return f.SetClock(31, 12, 99, 23, 59, 59); }, 'H', "31-12-99 23:59:59"},
    {"clock two digits each", [](CLumoFP& f) { return f.SetClock(1, 2, 0, 0, 5, 0); }, 'H', "01-02-00 00:05:00"},
    {"text line", [](CLumoFP& f) { return f.ProgramTextLine(3, "Thank you"); }, 'I', "3;Thank you"},
    {"text line number as a byte", [](CLumoFP& f) { return f.ProgramTextLine(65, ""); }, 'I', "q;"},
    {"text line number modulo 256", [](CLumoFP& f) { return f.ProgramTextLine(257, "x"); }, 'I', "1;x"},
    {"operator", [](CLumoFP& f) { return f.ProgramOperator(1, std::string(30, 'n').c_str(), "12"); },
     'J', "1;" + std::string(20, 'n') + ";12  "},
    {"operator password cut", [](CLumoFP& f) { return f.ProgramOperator(9, "Ann", "123456"); },
     'J', "9;Ann" + B(17) + ";1234"},
    {"code command 0x40", [](CLumoFP& f) { return f.Command40("A", "BB", "CCC", "DDDDDDDD"); },
     0x40, "A     ;BB    ;CCC   ;DDDDDD"},
    {"code command 0x40 variant 1", [](CLumoFP& f) { return f.Command40("A", "B", nullptr, nullptr); },
     0x40, "A     ;B     ;", 1},
    {"'A' mode 1", [](CLumoFP& f) { return f.Command41Mode1("C", "T1", nullptr); }, 'A', "C     ;1;T1" + B(11)},
    {"'A' mode 1 variant 1", [](CLumoFP& f) { return f.Command41Mode1("C", "T1", "T2"); },
     'A', "C     ;1;T1" + B(13) + ";T2" + B(10) + ";", 1},
    {"'A' mode 1 texts cut", [](CLumoFP& f) { return f.Command41Mode1("CODE1234", std::string(20, 't').c_str(), nullptr); },
     'A', "CODE12;1;" + std::string(13, 't')},
    {"'A' mode 2", [](CLumoFP& f) { return f.Command41Mode2("C"); }, 'A', "C     ;2"},
    {"VAT rates", [](CLumoFP& f) { return f.ProgramVatRates("CODE1234", 20, 9, -1, 100); },
     'B', "CODE12;20.00%;9.00%;-1.00%"},
    {"VAT rates variant 1", [](CLumoFP& f) { return f.ProgramVatRates("C", 20, 9, 0, 100); },
     'B', "C     ;20.00%;9.00%;0.00%;100.00%", 1},
    {"eight VAT rates", [](CLumoFP& f) { return f.ProgramVatRates8("C", kRates8); },
     'B', "C     ;1.00%;2.00%;3.00%;4.00%;150.00%;6.00%;7.00%;8.00%"},
    {"'C'", [](CLumoFP& f) { return f.Command43("C", 7); }, 'C', "C     ;7"},
    {"department", [](CLumoFP& f) { return f.ProgramDepartment(5, "Food", 2); }, 'G', "05;Food" + B(16) + ";2"},
    {"department with a letter group", [](CLumoFP& f) { return f.ProgramDepartment(99, std::string(25, 'd').c_str(), 'B'); },
     'G', "99;" + std::string(20, 'd') + ";B"},
    {"empty table", [](CLumoFP& f) { return f.Command47Table("AB", Table64().bytes); },
     'G', "AB    ;" + std::string(16, ';')},
    {"table entries unpadded", [](CLumoFP& f) { return f.Command47Table(nullptr, Table64(1, "333").bytes); },
     'G', B(6) + ";;333;" + std::string(14, ';')},
    {"invoice range right-aligned", [](CLumoFP& f) { return f.SetInvoiceRange("1234567", "9"); },
     'P', "   1234567;" + B(9) + "9"},
    {"invoice range cut to 10", [](CLumoFP& f) { return f.SetInvoiceRange("123456789012", "0000000001"); },
     'P', "1234567890;0000000001"},
    {"'W' mode 2", [](CLumoFP& f) { return f.Command57(2, "XY"); }, 'W', "2;XY    "},
    {"'W' other mode", [](CLumoFP& f) { return f.Command57(12, "XY"); }, 'W', "12"},
    {"'#'", [](CLumoFP& f) { return f.Command23(4); }, '#', "4"},
    {"'l'", [](CLumoFP& f) { return f.Command6CDigit(9); }, 'l', "9"},
    {"'Q' on", [](CLumoFP& f) { return f.Command51Switch(1); }, 'Q', "E"},
    {"'Q' off", [](CLumoFP& f) { return f.Command51Switch(0); }, 'Q', "D"},
    {"'Q' text", [](CLumoFP& f) { return f.Command51Text(std::string(65, 'f').c_str()); },
     'Q', "F;" + std::string(65, 'f')},
    {"'Q' entry", [](CLumoFP& f) { return f.Command51Entry("hello", 3); }, 'Q', "P;3;05;hello"},
    {"'Q' entry with a byte selector", [](CLumoFP& f) { return f.Command51Entry(std::string(56, 'e').c_str(), 'X'); },
     'Q', "P;X;56;" + std::string(56, 'e')},
};

class ProgrammingTest : public DriverOnPeer {};

// No reply is queued for these cases, so each call is expected to return 0 and to leave exactly
// one request with the listed command byte and data.
TEST_F(ProgrammingTest, EachSettingIsSentAsItsRequest) {
  for (const ProgramCase& c : kProgram) {
    peer.Clear();
    // ASSERT stops the loop if a variant cannot be set, because every later check depends on the
    // variant being right.
    ASSERT_EQ(0, fp.SetProtocolVariant(c.variant)) << c.what;
    EXPECT_EQ(0, c.call(fp)) << c.what;
    uint8_t cmd = 0;
    EXPECT_EQ(c.data, OnlyRequest(&cmd)) << c.what;
    EXPECT_EQ(c.cmd, cmd) << c.what;
  }
}

// The lengths follow from the field widths. Payment is "1;" plus 10 (12). Clock is dd-mm-yy
// hh:mm:ss (17). Operator is 2+20+1+4 (27). Four six-wide codes plus three ';' make 27. 'A' mode 1
// is "      ;1;" plus a 13-wide text (22). Department is 3+20+2 (25). Invoice range is 10+1+10
// (21). 'W' is "2;" plus 6 (8). Empty and null strings are both padded out to full width.
TEST_F(ProgrammingTest, FixedLengthRequests) {
  const struct {
    std::function<FpResult(CLumoFP&)> call;
    size_t length;
  } cases[] = {
      {[](CLumoFP& f) { return f.ProgramPaymentName(1, ""); }, 12},
      {[](CLumoFP& f) { return f.SetClock(1, 1, 1, 1, 1, 1); }, 17},
      {[](CLumoFP& f) { return f.ProgramOperator(1, nullptr, nullptr); }, 27},
      {[](CLumoFP& f) { return f.Command40("", "", "", ""); }, 27},
      {[](CLumoFP& f) { return f.Command41Mode1("", "", nullptr); }, 22},
      {[](CLumoFP& f) { return f.ProgramDepartment(0, nullptr, 0); }, 25},
      {[](CLumoFP& f) { return f.SetInvoiceRange(nullptr, ""); }, 21},
      {[](CLumoFP& f) { return f.Command57(2, nullptr); }, 8},
  };
  for (const auto& c : cases) {
    peer.Clear();
    EXPECT_EQ(0, c.call(fp));
    EXPECT_EQ(c.length, OnlyRequest().size()) << OnlyRequest();
  }
  // In variant 1, 'A' mode 1 widens the text to 15 and adds a 12-wide second text and a trailing
  // ';', giving 6+3+15+1+12+1 = 38.
  ASSERT_EQ(0, fp.SetProtocolVariant(1));
  peer.Clear();
  EXPECT_EQ(0, fp.Command41Mode1("", "", ""));
  EXPECT_EQ(38u, OnlyRequest().size());
}

// A refusal status from the printer becomes the call's result unchanged.
TEST_F(ProgrammingTest, PrinterRefusalIsReturned) {
  peer.Status('P', 0x41);
  EXPECT_EQ(0x41, fp.SetInvoiceRange("1", "2"));
}

// A call expected to fail with FP_ERR_INPUT without sending anything, under the variant given (0
// by default).
struct RefusedCase {
  const char* what;
  std::function<FpResult(CLumoFP&)> call;
  int variant = 0;
};

// The refusals mark the accepted ranges: payments 1 to 9, days 1 to 31, months 1 to 12, years 0 to
// 99, hours below 24, and minutes and seconds below 60. A text line of 218 characters makes "1;"
// plus 218, which is 220 bytes, one past the 219-byte request limit. Rates are checked even when
// the variant will not send them, and NaN or values too wide to format are refused.
const RefusedCase kRefused[] = {
    {"payment 0", [](CLumoFP& f) { return f.ProgramPaymentName(0, "x"); }},
    {"payment 10", [](CLumoFP& f) { return f.ProgramPaymentName(10, "x"); }},
    {"rate payment 10", [](CLumoFP& f) { return f.ProgramPaymentNameRate(10, "x", 1); }},
    {"rate beyond the request", [](CLumoFP& f) { return f.ProgramPaymentNameRate(1, "x", 1e300); }},
    {"day 0", [](CLumoFP& f) { return f.SetClock(0, 1, 1, 0, 0, 0); }},
    {"day 32", [](CLumoFP& f) { return f.SetClock(32, 1, 1, 0, 0, 0); }},
    {"month 0", [](CLumoFP& f) { return f.SetClock(1, 0, 1, 0, 0, 0); }},
    {"month 13", [](CLumoFP& f) { return f.SetClock(1, 13, 1, 0, 0, 0); }},
    {"year 100", [](CLumoFP& f) { return f.SetClock(1, 1, 100, 0, 0, 0); }},
    {"hour 24", [](CLumoFP& f) { return f.SetClock(1, 1, 1, 24, 0, 0); }},
    {"minute 60", [](CLumoFP& f) { return f.SetClock(1, 1, 1, 0, 60, 0); }},
    {"second 60", [](CLumoFP& f) { return f.SetClock(1, 1, 1, 0, 0, 60); }},
    {"text line null", [](CLumoFP& f) { return f.ProgramTextLine(1, nullptr); }},
    {"text line of 222", [](CLumoFP& f) { return f.ProgramTextLine(1, std::string(222, 't').c_str()); }},
    {"text line beyond the link", [](CLumoFP& f) { return f.ProgramTextLine(1, std::string(218, 't').c_str()); }},
    {"operator 0", [](CLumoFP& f) { return f.ProgramOperator(0, "", ""); }},
    {"operator 10", [](CLumoFP& f) { return f.ProgramOperator(10, "", ""); }},
    {"0x40 without its first code", [](CLumoFP& f) { return f.Command40(nullptr, "", "", ""); }},
    {"0x40 without a third code", [](CLumoFP& f) { return f.Command40("", "", nullptr, ""); }},
    {"0x40 variant 1 without a second code", [](CLumoFP& f) { return f.Command40("", nullptr, "", ""); }, 1},
    {"'A' mode 1 without code", [](CLumoFP& f) { return f.Command41Mode1(nullptr, "", ""); }},
    {"'A' mode 1 without text", [](CLumoFP& f) { return f.Command41Mode1("", nullptr, ""); }},
    {"'A' mode 1 variant 1 without text2", [](CLumoFP& f) { return f.Command41Mode1("", "", nullptr); }, 1},
    {"'A' mode 2 without code", [](CLumoFP& f) { return f.Command41Mode2(nullptr); }},
    {"VAT rates without code", [](CLumoFP& f) { return f.ProgramVatRates(nullptr, 1, 1, 1, 1); }},
    {"unsent fourth rate 100.01", [](CLumoFP& f) { return f.ProgramVatRates("C", 1, 1, 1, 100.01); }},
    {"first rate nan", [](CLumoFP& f) { return f.ProgramVatRates("C", NAN, 1, 1, 1); }},
    {"rate beyond the request", [](CLumoFP& f) { return f.ProgramVatRates("C", -1e300, 1, 1, 1); }},
    {"third of eight rates 100.01", [](CLumoFP& f) {
       // A third rate of 100.01 is refused here, while kRates8 sends 150 in the fifth place.
       const double r[8] = {1, 1, 100.01, 1, 1, 1, 1, 1};
       return f.ProgramVatRates8("C", r);
     }},
    {"eight rates missing", [](CLumoFP& f) { return f.ProgramVatRates8("C", nullptr); }},
    {"'C' digit 10", [](CLumoFP& f) { return f.Command43("C", 10); }},
    {"'C' without code", [](CLumoFP& f) { return f.Command43(nullptr, 1); }},
    {"department 100", [](CLumoFP& f) { return f.ProgramDepartment(100, "", 1); }},
    {"table code of 7", [](CLumoFP& f) { return f.Command47Table("1234567", Table64().bytes); }},
    {"table missing", [](CLumoFP& f) { return f.Command47Table("1", nullptr); }},
    {"'#' 10", [](CLumoFP& f) { return f.Command23(10); }},
    {"'l' 10", [](CLumoFP& f) { return f.Command6CDigit(10); }},
    {"'Q' switch 2", [](CLumoFP& f) { return f.Command51Switch(2); }},
    {"'Q' empty text", [](CLumoFP& f) { return f.Command51Text(""); }},
    {"'Q' null text", [](CLumoFP& f) { return f.Command51Text(nullptr); }},
    {"'Q' text of 66", [](CLumoFP& f) { return f.Command51Text(std::string(66, 'f').c_str()); }},
    {"'Q' empty entry", [](CLumoFP& f) { return f.Command51Entry("", 1); }},
    {"'Q' entry of 57", [](CLumoFP& f) { return f.Command51Entry(std::string(57, 'e').c_str(), 1); }},
};

// Requests() is checked before Clear, so a call that sends anything fails its own case rather than
// the next one.
TEST_F(ProgrammingTest, OutOfRangeSettingsAreNeverSent) {
  for (const RefusedCase& c : kRefused) {
    ASSERT_EQ(0, fp.SetProtocolVariant(c.variant)) << c.what;
    EXPECT_EQ(FP_ERR_INPUT, c.call(fp)) << c.what;
    EXPECT_TRUE(peer.Requests().empty()) << c.what;
    peer.Clear();
  }
}

// In each of the 16 places a four-character entry is refused and a three-character entry is sent,
// so exactly 16 requests are expected.
TEST_F(ProgrammingTest, TableEntryOfFourCharactersIsRefusedInEveryPlace) {
  for (int place = 0; place < 16; ++place) {
    EXPECT_EQ(FP_ERR_INPUT, fp.Command47Table("C", Table64(place, "4444").bytes)) << place;
    EXPECT_EQ(0, fp.Command47Table("C", Table64(place, "333").bytes)) << place;
  }
  EXPECT_EQ(16u, peer.Requests().size());
}

}  // namespace
}  // namespace cmdtest
