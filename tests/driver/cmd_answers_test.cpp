// How the reading commands take their data answers apart.
#include <cstring>
#include <string>

#include "cmd_fixture.h"
#include "receipt_state.h"

namespace cmdtest {
namespace {

struct ReceiptInfoCase {
  const char* what;
  std::string answer;
  FpResult result;
  uint32_t flags;
  uint32_t number;
  double change;
  int digit;
  double groups[8];
};

// "0" plus 55 filler bytes makes 56 bytes, so the change amount starts at byte 56. The 80-byte
// filler does the same for byte 80.
const std::string kFill56(56, 'x');
const std::string kFill80(80, 'y');

// Field counts exclude the leading open marker. That marker sets bit 0, and the seven flag digits
// after the amounts set bits 1 to 7 in order: 1,0,0,0,0,1,1 gives 1 + 2 + 64 + 128 = 195. An
// answer matching no layout fails, while the open bit is still set.
const ReceiptInfoCase kReceiptInfo[] = {
    {"closed, too short for a change", "0", 0, 0, 0, 0, 0, {}},
    {"closed, change at 56", "0" + kFill56.substr(1) + "15.25;1", 0, 0, 0, 15.25, 1, {}},
    {"closed, change at 80 of a long answer", "0" + kFill80.substr(1) + "3.50;2;", 0, 0, 0, 3.5, 2, {}},
    {"open, 11 fields", "1;42;10.00;5.50;0.00;1;0;0;0;0;1;1", 0, 195, 42, 0, 0, {10, 5.5}},
    {"open, 15 fields: the last amount is group 7", "1;7;1.00;2.00;3.00;0;0;0;1;0;0;0;4.75;3;4.00;7.00", 0,
     1 | 16, 7, 4.75, 3, {1, 2, 3, 4, 0, 0, 0, 7}},
    {"open, 16 fields", "1;8;1;2;3;4;5;0;1;0;0;1;0;0;0.25;1;6", 0, 1 | 4 | 32, 8, 0.25, 1, {1, 2, 3, 4, 5, 6}},
    {"open, 18 fields", "1;9;1;2;3;0;0;0;0;0;0;1;9.99;0;4;5;6;7;8", 0, 1 | 128, 9, 9.99, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"open, no layout", "1;abc", FP_ERR_ANSWER_CONTENT, 1, 0, 0, 0, {}},
    {"empty answer", "", FP_ERR_ANSWER_CONTENT, 1, 0, 0, 0, {}},
};

class AnswerTest : public DriverOnPeer {};

TEST_F(AnswerTest, ReceiptStateInEachLayout) {
  for (const ReceiptInfoCase& c : kReceiptInfo) {
    // Each case primes the answer for command letter 'r', then reads it back through the driver.
    peer.Answer('r', c.answer);
    CurrentReceiptInfo info;
    // The 0x5a fill proves every field gets written, zero included, rather than left over from
    // before.
    memset(&info, 0x5a, sizeof info);
    EXPECT_EQ(c.result, fp.ReadCurrentReceiptInfo(&info)) << c.what;
    EXPECT_EQ(c.flags, info.stateFlags) << c.what;
    EXPECT_EQ(c.number, info.firstNumber) << c.what;
    EXPECT_DOUBLE_EQ(c.change, info.changeAmount) << c.what;
    EXPECT_EQ(c.digit, info.changeDigit) << c.what;
    for (int g = 0; g < 8; ++g) EXPECT_DOUBLE_EQ(c.groups[g], info.vatGroupAmount[g]) << c.what << " group " << g;
  }
}

TEST_F(AnswerTest, RefusedStateReadLeavesTheRecordZero) {
  // With status 0x41, that status is returned as the result and the record is cleared to zero, up
  // to the last group amount.
  peer.Status('r', 0x41);
  CurrentReceiptInfo info;
  memset(&info, 0x5a, sizeof info);
  EXPECT_EQ(0x41, fp.ReadCurrentReceiptInfo(&info));
  EXPECT_EQ(0u, info.stateFlags);
  EXPECT_DOUBLE_EQ(0, info.vatGroupAmount[7]);
}

TEST_F(AnswerTest, ReceiptStateOldForms) {
  int flags = -1;
  unsigned number = 0;
  double a[5] = {};
  // The flag digits 1,0,0,0,0,0,1 give 1 | 2 | 128, using the same bit order as the table above.
  peer.Answer('r', "1;5;1.5;2.5;3.5;1;0;0;0;0;0;1");
  EXPECT_EQ(0, fp.ReadReceiptState(&flags, &number, &a[0], &a[1], &a[2]));
  EXPECT_EQ(1 | 2 | 128, flags);
  EXPECT_EQ(5u, number);
  EXPECT_DOUBLE_EQ(3.5, a[2]);

  // The read fails at "x". Fields before it keep their values, and a[1] keeps the zero the test
  // set.
  peer.Answer('r', "1;6;9.5;x");
  a[0] = a[1] = 0;
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadReceiptState(&flags, &number, &a[0], &a[1], &a[2]));
  EXPECT_EQ(1, flags);
  EXPECT_EQ(6u, number);
  EXPECT_DOUBLE_EQ(9.5, a[0]);
  EXPECT_DOUBLE_EQ(0, a[1]);

  ShortReceiptState s;
  peer.Answer('r', "1;1;0;1;0;17;2.5;3.5");
  EXPECT_EQ(0, fp.ReadReceiptStateShort(&s));
  EXPECT_EQ(1, s.receiptOpen);
  EXPECT_EQ(1, s.shortFlags[0]);
  EXPECT_EQ(1, s.shortFlags[2]);
  EXPECT_EQ(17u, s.stateNumber);
  EXPECT_DOUBLE_EQ(3.5, s.amountB);
  // For a closed receipt, the short form reads its amount after "0" and 25 filler bytes, at byte
  // 26.
  peer.Answer('r', "0" + std::string(25, '-') + "12.75");
  EXPECT_EQ(0, fp.ReadReceiptStateShort(&s));
  EXPECT_EQ(0, s.receiptOpen);
  EXPECT_DOUBLE_EQ(12.75, s.amountB);
}

struct NumbersCase {
  std::string answer;
  FpResult result;
  unsigned first, second;
};

TEST_F(AnswerTest, ReceiptNumbers) {
  // A missing second number gives 0. An empty answer fails and leaves both outputs at 99.
  const NumbersCase cases[] = {
      {"12;34;", 0, 12, 34}, {"12", 0, 12, 0}, {"000042;000043", 0, 42, 43}, {"", FP_ERR_ANSWER_CONTENT, 99, 99}};
  for (const NumbersCase& c : cases) {
    peer.Answer('q', c.answer);
    unsigned first = 99, second = 99;
    EXPECT_EQ(c.result, fp.ReadReceiptNumbers(&first, &second)) << c.answer;
    EXPECT_EQ(c.first, first) << c.answer;
    EXPECT_EQ(c.second, second) << c.answer;
  }
  peer.Answer('q', "7;8");
  unsigned first = 0;
  EXPECT_EQ(0, fp.ReadReceiptNumbers(&first));
  EXPECT_EQ(7u, first);
}

TEST_F(AnswerTest, PaymentNames) {
  // Five names of 10 characters each plus four separators make 54 bytes.
  const std::string names = "Cash:     ;Card      ;  Cheque  ;Voucher   ;Other:    ";
  ASSERT_EQ(54u, names.size());
  PaymentNames p;
  peer.Answer('d', names + ";");
  EXPECT_EQ(0, fp.ReadPaymentNames(&p));
  // Names lose surrounding blanks and a trailing colon. With no rate after the names, the rate is
  // -1.0.
  EXPECT_STREQ("Cash", p.paymentName[0]);
  EXPECT_STREQ("Card", p.paymentName[1]);
  EXPECT_STREQ("Cheque", p.paymentName[2]);
  EXPECT_STREQ("Voucher", p.paymentName[3]);
  EXPECT_STREQ("Other", p.paymentName[4]);
  EXPECT_DOUBLE_EQ(-1.0, p.paymentRate);

  peer.Answer('d', names + ";1.95583");
  EXPECT_EQ(0, fp.ReadPaymentNames(&p));
  EXPECT_DOUBLE_EQ(1.95583, p.paymentRate);

  // An unreadable rate fails the call, yet the names already read stay.
  peer.Answer('d', names + ";rate");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadPaymentNames(&p));
  EXPECT_STREQ("Other", p.paymentName[4]);

  // A short answer still succeeds, and the names it lacks come back empty.
  peer.Answer('d', "Cash");
  EXPECT_EQ(0, fp.ReadPaymentNames(&p));
  EXPECT_STREQ("Cash", p.paymentName[0]);
  EXPECT_STREQ("", p.paymentName[4]);

  char n[5][11];
  peer.Answer('d', names);
  EXPECT_EQ(0, fp.ReadPaymentNameFields(n[0], n[1], n[2], n[3], n[4]));
  // The field form trims blanks but keeps the colon.
  EXPECT_STREQ("Cash:", n[0]);
  EXPECT_STREQ("Cheque", n[2]);
}

TEST_F(AnswerTest, DatabaseInfo) {
  // The header is 26 bytes, so numbers padded to fixed widths give a 44-byte answer. The unpadded
  // 39-byte form is rejected, and so is a colon in place of the separator.
  const std::string head = "ITEMS-DB" + std::string(18, ' ');
  uint16_t id = 0;
  int items = 0, clients = 0;
  peer.Answer('a', head + ";12345;  250;  17");
  EXPECT_EQ(0, fp.ReadDatabaseInfo(&id, &items, &clients));
  EXPECT_EQ(12345, id);
  EXPECT_EQ(250, items);
  EXPECT_EQ(17, clients);

  peer.Answer('a', head + ";12345;250;17");  // 39 bytes
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadDatabaseInfo(&id, &items, &clients));
  peer.Answer('a', head + ":12345;  250;  17");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadDatabaseInfo(&id, &items, &clients));

  char text[16];
  peer.Answer('a', ";ITEMS-DB-2024-LONG-NAME;;12");
  // The text form expects the second field, cut to 14 characters here.
  EXPECT_EQ(0, fp.ReadDatabaseInfoText(text));
  EXPECT_STREQ("ITEMS-DB-2024-", text);
}

TEST_F(AnswerTest, StatusBytes) {
  uint8_t bytes[256];
  uint8_t count = 9;
  // No answer was primed for ' ', and the reply with status 0 gives a count of 0.
  EXPECT_EQ(0, fp.ReadStatusBytes(bytes, &count));  // short answer with status 0
  EXPECT_EQ(0, count);
  peer.Answer(' ', std::string("\x80\x90\x02\x80\x80\x80", 6));
  EXPECT_EQ(0, fp.ReadStatusBytes(bytes, &count));
  // The six raw bytes are copied unchanged, and the count matches them.
  EXPECT_EQ(6, count);
  EXPECT_EQ(0x90, bytes[1]);
  EXPECT_EQ(0x02, bytes[2]);
}

TEST_F(AnswerTest, CodedQueries) {
  // Status 0x41 means the command is absent, while 0x42 and status 0 both count as present.
  peer.Status('>', 0x41);
  EXPECT_FALSE(fp.HasCommand3E());
  peer.Status('>', 0x42);
  EXPECT_TRUE(fp.HasCommand3E());
  EXPECT_TRUE(fp.HasCommand3E());  // status 0

  double result = -1;
  peer.Answer('>', "12.34");
  EXPECT_EQ(0, fp.Command3E(2, &result, 0, 1));
  EXPECT_DOUBLE_EQ(12.34, result);
  peer.Answer('>', "none");
  // A failed read leaves result at its previous value.
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.Command3E(2, &result, 0, 1));
  EXPECT_DOUBLE_EQ(12.34, result);

  uint8_t four[4] = {9, 9, 9, 9};
  // The expected form is "0" followed by four bytes. A short answer zeroes the output, and a byte
  // below 0x80 also gives zero rather than the bytes.
  peer.Answer('f', std::string("0\x81\x82\x83\x84", 5));
  EXPECT_EQ(0, fp.ReadCommand66(four));
  EXPECT_EQ(0x81, four[0]);
  EXPECT_EQ(0x84, four[3]);
  peer.Answer('f', std::string("0\x81\x82\x83", 4));
  EXPECT_EQ(0, fp.ReadCommand66(four));
  EXPECT_EQ(0, four[0]);
  memset(four, 9, sizeof four);
  peer.Answer('f', std::string("0\x7f\x82\x83\x84", 5));
  EXPECT_EQ(0, fp.ReadCommand66(four));
  EXPECT_EQ(0, four[3]);
}

// A printer never signs a count or a date: a sign is a faulty answer.
TEST_F(AnswerTest, SignInAnUnsignedFieldIsAFaultyAnswer) {
  unsigned value = 7;
  peer.Answer('t', "-1");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadCommand74(&value));
  // A failed read leaves the value unchanged.
  EXPECT_EQ(7u, value);
  peer.Answer('t', "42;");
  EXPECT_EQ(0, fp.ReadCommand74(&value));
  EXPECT_EQ(42u, value);

  unsigned d = 9, m = 9, y = 9, h = 9, mi = 9;
  // A sign on any part of the clock answer rejects the whole answer.
  peer.Answer('h', "-1-12-24 07:05");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadClock(&d, &m, &y, &h, &mi));
  EXPECT_EQ(9u, d);
  peer.Answer('h', "15-12-24 +7:05");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadClock(&d, &m, &y, &h, &mi));

  // Amounts keep their sign.
  double subtotal = 0;
  peer.Answer('3', "-12.50");
  EXPECT_EQ(0, fp.MakeSubtotal(&subtotal, 0, 255, 0));
  EXPECT_DOUBLE_EQ(-12.5, subtotal);
}

TEST_F(AnswerTest, RatesClockAndTexts) {
  double r[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // "10.0 %" still parses. Groups not sent keep their previous value, so r[5] stays 9.
  peer.Answer('b', "20.00%; 9.00%;00.00%;05.00%;10.0 %");
  EXPECT_EQ(0, fp.ReadVatRates8(r));
  EXPECT_DOUBLE_EQ(9.0, r[1]);
  EXPECT_DOUBLE_EQ(10.0, r[4]);
  EXPECT_DOUBLE_EQ(9, r[5]);
  peer.Answer('b', "none");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadVatRates8(r));
  // A failed read sets every rate to -1.0.
  EXPECT_DOUBLE_EQ(-1.0, r[3]);
  EXPECT_DOUBLE_EQ(-1.0, r[7]);

  unsigned d, m, y, h, mi;
  peer.Answer('h', "15-12-24 07:05:00");
  // The seconds after the minutes are ignored.
  EXPECT_EQ(0, fp.ReadClock(&d, &m, &y, &h, &mi));
  EXPECT_EQ(15u, d);
  EXPECT_EQ(5u, mi);

  char first[13], second[13];
  peer.Answer('`', "ABC;123456789012;");
  EXPECT_EQ(0, fp.ReadCommand60(first, second));
  EXPECT_STREQ("ABC", first);
  EXPECT_STREQ("123456789012", second);
  // The 12-character second field fits in 13 bytes, but a 13-character first field does not, so
  // the read fails.
  peer.Answer('`', "ABCDEFGHIJKLM;1");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadCommand60(first, second));

  char line[256];
  peer.Answer('i', "5;  Thank you  ;");
  EXPECT_EQ(0, fp.ReadTextLine(5, line));
  // Line text keeps its blanks, and an empty text is accepted.
  EXPECT_STREQ("  Thank you  ", line);
  peer.Answer('i', "5;");
  EXPECT_EQ(0, fp.ReadTextLine(5, line));
  EXPECT_STREQ("", line);

  char start[11], end[11];
  peer.Answer('p', "0000000100;0000000199");
  EXPECT_EQ(0, fp.ReadInvoiceRange(start, end));
  EXPECT_STREQ("0000000100", start);
  EXPECT_STREQ("0000000199", end);

  char name[21], vat;
  double v1, v2;
  uint16_t counter;
  peer.Answer('g', "07;Bakery" + std::string(14, ' ') + ";B;12.50");
  // With the answer ending after the first amount, the second amount is -1.0.
  EXPECT_EQ(0, fp.ReadDepartmentExtended(7, name, &vat, &v1, &v2, &counter, &d, &m, &y, &h, &mi));
  EXPECT_EQ('B', vat);
  EXPECT_DOUBLE_EQ(-1.0, v2);
  const std::string full = "07;Bakery" + std::string(14, ' ') + ";B;12.50;3.00" + std::string(13, ' ');
  // The answer is padded with blanks to 70 bytes. The blank counter and date fields then give
  // 65535 and year 2000, and the name keeps its 14 trailing blanks within its 21 bytes.
  peer.Answer('g', full + std::string(70 - full.size(), ' '));
  EXPECT_EQ(0, fp.ReadDepartmentExtended(7, name, &vat, &v1, &v2, &counter, &d, &m, &y, &h, &mi));
  EXPECT_EQ(65535, counter);
  EXPECT_EQ(2000u, y);
  EXPECT_STREQ("Bakery" "              ", name);

  char q[13];
  peer.Answer('#', "ABCDEFGHIJK");
  // An 11-character answer is rejected, while 12 characters fill the 13-byte buffer.
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.Command23Query(q));
  peer.Answer('#', "ABCDEFGHIJKL");
  EXPECT_EQ(0, fp.Command23Query(q));
  EXPECT_STREQ("ABCDEFGHIJKL", q);
}

}  // namespace
}  // namespace cmdtest
