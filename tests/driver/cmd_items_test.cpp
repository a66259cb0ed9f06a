// Item and customer records: the requests byte for byte, the answer
// layouts field by field, and what is refused before anything is sent.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "cmd_fixture.h"
#include "item_records.h"

namespace cmdtest {
namespace {

// Blanks of length n, used to build the padded fields the driver sends and expects.
std::string B(size_t n) { return std::string(n, ' '); }

// The item answer of the driver's comment, in its pieces:
// offsets 0, 27, 93, 106 (the department byte is 0x85).
const std::string kHead = "00007;Bread rolls large wi;";
// 60 bytes covering price, group, amount, quantity, counter and time; kHead plus this part is the
// 87-byte, ten-field answer.
const std::string kUpToTime = "      12.50;B;     125.00;     10.000;00042;15-03-2024 10:30";
// Six bytes ending at offset 93. The department byte is 0x80 plus the department, so 0x85 is
// department 5 and 0xE3 elsewhere is 99.
const std::string kDepartmentAndUnit = std::string(";\x85;") + "03;";
// The last twelve characters of a 32-character name, ending at offset 106. Trailing blanks are
// dropped when it is joined to the head part, which gives "Bread rolls large with seeds".
const std::string kTail = "th seeds    ;";
// quantity2, amount2 and quantity3, each 11 wide, then the flag digit and the 12-character code.
// This brings the total to 156 bytes.
const std::string kLater = "      1.500;       2.25;      3.000;7;380000000001";
const std::string kFull = kHead + kUpToTime + kDepartmentAndUnit + kTail + kLater;

// Every field of a record on one line; a flag digit that is not printable
// shows as #<value>.
std::string Show(const ItemRecord& r) {
  // A flag digit of 0 would end the string early, so a non-printable value is shown as #<value>.
  char flag[8];
  if (isprint(static_cast<unsigned char>(r.flagDigit)))
    snprintf(flag, sizeof flag, "%c", r.flagDigit);
  else
    snprintf(flag, sizeof flag, "#%d", static_cast<unsigned char>(r.flagDigit));
  // The year is printed with %u, not padded, so the sentinel 9 shows as "9" in "09-09-9".
  char text[512];
  snprintf(text, sizeof text, "%s|%.2f|%c|%.2f|%.3f|%u|%02u-%02u-%u %02u:%02u|%u|%s|%.3f|%.2f|%.3f|%s|%s",
           r.name, r.price, r.vatGroup, r.amount1, r.quantity1, r.itemCounter, r.day, r.month,
           r.year, r.hour, r.minute, r.department, r.unitCode, r.quantity2, r.amount2,
           r.quantity3, flag, r.itemCode);
  return text;
}

// A record whose every field shows when it was left alone.
ItemRecord Untouched() {
  ItemRecord r;
  strcpy(r.name, "old");
  r.price = r.amount1 = r.quantity1 = r.quantity2 = r.amount2 = r.quantity3 = -1;
  r.vatGroup = r.flagDigit = '?';
  r.itemCounter = r.department = 99;
  r.day = r.month = r.year = r.hour = r.minute = 9;
  strcpy(r.unitCode, "??");
  strcpy(r.itemCode, "old");
  return r;
}

const char* const kFullShown =
    "Bread rolls large with seeds|12.50|B|125.00|10.000|42|15-03-2024 10:30|5|03|1.500|2.25|"
    "3.000|7|380000000001";

// outputs is the mask of optional fields the read may fill. result is what ReadItem must return,
// and shown is Show() of the record afterwards.
struct ItemAnswerCase {
  const char* what;
  std::string answer;
  unsigned outputs;
  FpResult result;
  const char* shown;
};

// Cut-off answers end at fixed offsets. 105 bytes stops before the tail's separator, so no later
// numbers are read. 141 bytes ends after quantity3, and 143 bytes takes the ";7" flag digit as
// well. When the answer is too short for a layout, the fields already parsed stay written and
// FP_ERR_ANSWER_CONTENT is returned.
const ItemAnswerCase kItemAnswers[] = {
    {"every field of the 156-byte answer", kFull, kItemAllOutputs, 0, kFullShown},
    {"quantity3 left out: amount2 and quantity3 kept", kFull, kItemAllOutputs & ~kItemQuantity3, 0,
     "Bread rolls large with seeds|12.50|B|125.00|10.000|42|15-03-2024 10:30|5|03|1.500|-1.00|"
     "-1.000|7|380000000001"},
    {"a tail without blanks fills all fifteen fields",
     "00007;Sourdough loaf, larg;" + kUpToTime + kDepartmentAndUnit + "e-800g-slice;" + kLater,
     kItemAllOutputs, 0,
     "Sourdough loaf, large-800g-slice|12.50|B|125.00|10.000|42|15-03-2024 10:30|5|03|1.500|2.25|"
     "3.000|7|380000000001"},
    {"a blank tail leaves the first twenty characters",
     kHead.substr(0, 23) + B(3) + ";" + kUpToTime + kDepartmentAndUnit + B(12) + ";" + kLater,
     kItemAllOutputs, 0,
     "Bread rolls large|12.50|B|125.00|10.000|42|15-03-2024 10:30|5|03|1.500|2.25|3.000|7|"
     "380000000001"},
    {"ten fields: department 0, no tail", kHead + kUpToTime, kItemAllOutputs, 0,
     "Bread rolls large wi|12.50|B|125.00|10.000|42|15-03-2024 10:30|0||-1.000|0.00|0.000|#0|old"},
    {"eleven fields: the department without bit 7", kHead + kUpToTime + ";\xE3", kItemAllOutputs, 0,
     "Bread rolls large wi|12.50|B|125.00|10.000|42|15-03-2024 10:30|99||-1.000|0.00|0.000|#0|old"},
    {"ending with the tail: no later numbers", kFull.substr(0, 105), kItemAllOutputs, 0,
     "Bread rolls large with seeds|12.50|B|125.00|10.000|42|15-03-2024 10:30|5|03|-1.000|0.00|"
     "0.000|#0|old"},
    {"141 bytes: amounts read, no flag digit", kFull.substr(0, 141), kItemAllOutputs, 0,
     "Bread rolls large with seeds|12.50|B|125.00|10.000|42|15-03-2024 10:30|5|03|1.500|2.25|"
     "3.000|#0|old"},
    {"143 bytes: the flag digit, no code", kFull.substr(0, 143), kItemAllOutputs, 0,
     "Bread rolls large with seeds|12.50|B|125.00|10.000|42|15-03-2024 10:30|5|03|1.500|2.25|"
     "3.000|7|old"},
    {"without unit code and quantity2 the tail is not read", kFull,
     kItemAllOutputs & ~(kItemUnitCode | kItemQuantity2), 0,
     "Bread rolls large wi|12.50|B|125.00|10.000|42|15-03-2024 10:30|5|??|-1.000|2.25|3.000|7|"
     "380000000001"},
    {"up to the department only", kFull, kItemDepartment, 0,
     "Bread rolls large wi|12.50|B|125.00|10.000|42|15-03-2024 10:30|5|??|-1.000|-1.00|-1.000|?|"
     "old"},
    {"no optional output: the ten fields suffice", kFull, 0, 0,
     "Bread rolls large wi|12.50|B|125.00|10.000|42|15-03-2024 10:30|99|??|-1.000|-1.00|-1.000|?|"
     "old"},
    {"no layout: what was parsed stays", kHead + "12.50;B;x", kItemAllOutputs,
     FP_ERR_ANSWER_CONTENT,
     "Bread rolls large wi|12.50|B|-1.00|-1.000|99|09-09-9 09:09|99||-1.000|-1.00|-1.000|#0|old"},
    {"no time: no layout", kHead + kUpToTime.substr(0, 50), 0, FP_ERR_ANSWER_CONTENT,
     "Bread rolls large wi|12.50|B|125.00|10.000|99|15-03-9 09:09|99|??|-1.000|-1.00|-1.000|?|"
     "old"},
};

class ItemRecordTest : public DriverOnPeer {};

// These asserts pin the sample's offsets, so a later edit to a piece cannot quietly shift the
// fields the cases rely on.
TEST_F(ItemRecordTest, ItemAnswerLayouts) {
  // The sample holds the fixed fields where the printer puts them.
  ASSERT_EQ(156u, kFull.size());
  ASSERT_EQ("th seeds    ;      1.500", kFull.substr(93, 24));
  ASSERT_EQ("       2.25", kFull.substr(118, 11));
  ASSERT_EQ("      3.000;7;380000000001", kFull.substr(130));
  // A fresh sentinel record and a fresh scripted answer are used for each case, so each comparison
  // sees only that case's parse.
  for (const ItemAnswerCase& c : kItemAnswers) {
    peer.Answer('k', c.answer);
    ItemRecord r = Untouched();
    EXPECT_EQ(c.result, fp.ReadItem(7, &r, c.outputs)) << c.what;
    EXPECT_EQ(c.shown, Show(r)) << c.what;
  }
}

// ReadItemShort fills the same fields as a read masked to kItemDepartment; the unit and later
// fields keep their sentinels. Both calls send 'k', one per read.
TEST_F(ItemRecordTest, ShortReadStopsAtTheDepartment) {
  peer.Answer('k', kFull);
  ItemRecord r = Untouched();
  EXPECT_EQ(0, fp.ReadItemShort(1000, &r));
  EXPECT_EQ(
      "Bread rolls large wi|12.50|B|125.00|10.000|42|15-03-2024 10:30|5|??|-1.000|-1.00|-1.000|?|old",
      Show(r));
  peer.Answer('k', kFull);
  EXPECT_EQ(0, fp.ReadItem(7, &r));
  EXPECT_EQ(kFullShown, Show(r));
  EXPECT_EQ(std::string(1, 'k') + 'k', peer.Commands());
}

// A refusal returns the printer's status and sets only the item counter, to 0. An empty answer
// with status 0 gives FP_ERR_ANSWER_CONTENT and clears the name, unit code and flag digit. An
// empty customer answer leaves the name as it was.
TEST_F(ItemRecordTest, RefusedOrEmptyReads) {
  const std::string counterZero =
      "old|-1.00|?|-1.00|-1.000|0|09-09-9 09:09|99|??|-1.000|-1.00|-1.000|?|old";
  ItemRecord r = Untouched();
  peer.Status('k', 0x41);
  EXPECT_EQ(0x41, fp.ReadItem(7, &r));
  EXPECT_EQ(counterZero, Show(r));

  r = Untouched();
  peer.Status('k', 0);
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadItem(7, &r));
  EXPECT_EQ("|-1.00|?|-1.00|-1.000|99|09-09-9 09:09|99||-1.000|-1.00|-1.000|#0|old", Show(r));

  ClientRecord c;
  strcpy(c.name, "old");
  peer.Status('R', 0x43);
  EXPECT_EQ(0x43, fp.ReadClient(1, &c));
  peer.Status('R', 0);
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadClient(1, &c));
  EXPECT_STREQ("old", c.name);

  double v[8] = {};
  peer.Status('k', 0);
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadIndexedValues(1, v));
  peer.Status('K', 0x45);
  // A refused program call returns the printer's status unchanged.
  EXPECT_EQ(0x45, fp.ProgramItem(1, "X", 1, 1, 0, nullptr, kNoFlagDigit));
}

// The customer answer of the driver's comment.
const std::string kClient = "0012;123456789012 ;Shop One Ltd      ;Main Street 1     ;"
                            "Station Road 5    ;Sarajevo          ";

// 94 bytes: a 4-digit number, a 13-wide identifier and four 18-wide fields, all with separators.
// Blanks are kept, not trimmed. One byte short gives FP_ERR_ANSWER_CONTENT and leaves city
// untouched.
TEST_F(ItemRecordTest, CustomerFieldsKeepTheirBlanks) {
  ASSERT_EQ(94u, kClient.size());
  ClientRecord c;
  peer.Answer('R', kClient);
  EXPECT_EQ(0, fp.ReadClient(12, &c));
  EXPECT_STREQ("123456789012 ", c.identifier);
  EXPECT_STREQ("Shop One Ltd      ", c.name);
  EXPECT_STREQ("Main Street 1     ", c.headOffice);
  EXPECT_STREQ("Station Road 5    ", c.address);
  EXPECT_STREQ("Sarajevo          ", c.city);

  ClientRecord d;
  strcpy(d.city, "old");
  peer.Answer('R', kClient.substr(0, 93));
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadClient(12, &d));
  EXPECT_STREQ("old", d.city);
}

// After the index byte, all eight numbers must be present; "3e2" is read as 300. With only seven
// numbers the call fails and leaves all eight outputs at 9, so nothing is written partly.
TEST_F(ItemRecordTest, IndexedValuesNeedAllEight) {
  double v[8] = {};
  peer.Answer('k', "\x85;1.5;-2;3e2;4;5;6;7;0.125");
  EXPECT_EQ(0, fp.ReadIndexedValues(5, v));
  const double expected[8] = {1.5, -2, 300, 4, 5, 6, 7, 0.125};
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(expected[i], v[i]) << i;

  double w[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  peer.Answer('k', "\x85;1;2;3;4;5;6;7");
  EXPECT_EQ(FP_ERR_ANSWER_CONTENT, fp.ReadIndexedValues(5, w));
  for (double x : w) EXPECT_DOUBLE_EQ(9, x);
}

// answer stays empty for program calls, and the loop then scripts no data answer.
struct ItemWireCase {
  const char* what;
  std::function<FpResult(CLumoFP&)> call;
  uint8_t cmd;
  std::string data;
  std::string answer = "";  // scripted data answer for the reads
};

// k20 is exactly 20 characters, the width of the base name field; k21 goes one over and forces the
// tail part.
const std::string k20 = "Twenty characters ok";
const std::string k21 = k20 + "!";
const std::string kCode = "380000000001";

// A name of 20 characters or fewer goes in a blank-padded base field, with no unit, tail or flag
// digit. Either a longer name or a unit code adds a unit field, blanks when none is given, and a
// 12-wide tail. Only then is the flag digit appended. With '#', the price field carries 1.00 and
// the given price goes last as a three-decimal quantity. Prices use ten characters: 12.5 becomes
// 0000012.50 and 9999999999 has no decimals.
const ItemWireCase kItemWire[] = {
    {"read item", [](CLumoFP& f) { ItemRecord r; return f.ReadItem(7, &r); }, 'k', "00007",
     kHead + kUpToTime},
    {"read the last item", [](CLumoFP& f) { ItemRecord r; return f.ReadItem(99999, &r); }, 'k',
     "99999", kHead + kUpToTime},
    {"short read", [](CLumoFP& f) { ItemRecord r; return f.ReadItemShort(1000, &r); }, 'k',
     "01000", kHead + kUpToTime},
    {"20-character name: base part only",
     [](CLumoFP& f) { return f.ProgramItem(7, k20.c_str(), 2, 12.5, 5, nullptr, 3); }, 'K',
     "00007;" + k20 + ";0000012.50;2;\x85"},
    {"21-character name: unit blanks and the tail",
     [](CLumoFP& f) { return f.ProgramItem(7, k21.c_str(), 2, 12.5, 5, nullptr, kNoFlagDigit); },
     'K', "00007;" + k20 + ";0000012.50;2;\x85;  ;!" + B(11)},
    {"name cut to 32, flag digit last",
     [](CLumoFP& f) { return f.ProgramItem(1, (k20 + "abcdefghijklmnop").c_str(), 'A', 1, 0, nullptr, 3); },
     'K', "00001;" + k20 + ";0000001.00;A;\x80;  ;abcdefghijkl;3"},
    {"unit code with a short name",
     [](CLumoFP& f) { return f.ProgramItem(12, "Milk", 1, 2.5, 99, "05", 0); }, 'K',
     "00012;Milk" + B(16) + ";0000002.50;1;\xE3;05;" + B(12) + ";0"},
    {"unit code of one character",
     [](CLumoFP& f) { return f.ProgramItem(12, "Milk", 1, 2.5, 1, "5", kNoFlagDigit); }, 'K',
     "00012;Milk" + B(16) + ";0000002.50;1;\x81;5 ;" + B(12)},
    {"an empty unit code is a unit code of blanks",
     [](CLumoFP& f) { return f.ProgramItem(13, nullptr, 1, 2.5, 1, "", kNoFlagDigit); }, 'K',
     "00013;" + B(20) + ";0000002.50;1;\x81;  ;" + B(12)},
    {"'#' with a short name still sends the quantity",
     [](CLumoFP& f) { return f.ProgramItem(7, "Bread", '#', 12.5, 5, nullptr, 3); }, 'K',
     "00007;Bread" + B(15) + ";0000001.00;#;\x85;  ;" + B(12) + ";000012.500"},
    {"'#' with a long name",
     [](CLumoFP& f) { return f.ProgramItem(7, k21.c_str(), '#', 2.5, 5, "03", 3); }, 'K',
     "00007;" + k20 + ";0000001.00;#;\x85;03;!" + B(11) + ";000002.500"},
    {"quantity form of the synchronisation",
     [](CLumoFP& f) { return f.ProgramItem(7, "", '#', 1.5, 1, "  ", kNoFlagDigit); }, 'K',
     "00007;" + B(20) + ";0000001.00;#;\x81;  ;" + B(12) + ";000001.500"},
    {"code form of the synchronisation",
     [](CLumoFP& f) { return f.ProgramItem(7, kCode.c_str(), '&', 0, 1, nullptr, kNoFlagDigit); },
     'K', "00007;" + kCode + B(8) + ";0000001.00;&;\x81"},
    {"'&' with a long name ends with the flag digit",
     [](CLumoFP& f) { return f.ProgramItem(7, k21.c_str(), '&', 5, 1, nullptr, 4); }, 'K',
     "00007;" + k20 + ";0000001.00;&;\x81;  ;!" + B(11) + ";4"},
    {"highest price", [](CLumoFP& f) { return f.ProgramItem(99999, "X", 9, 9999999999.0, 0, nullptr, 255); },
     'K', "99999;X" + B(19) + ";9999999999;9;\x80"},
    {"lowest price", [](CLumoFP& f) { return f.ProgramItem(0, "X", 0, -999999999, 0, nullptr, 255); },
     'K', "00000;X" + B(19) + ";-999999999.00;0;\x80"},
    {"short programming", [](CLumoFP& f) { return f.ProgramItemShort(1000, k21.c_str(), 3, 1, 2); },
     'K', "01000;" + k20 + ";0000001.00;3;\x82;  ;!" + B(11)},
    {"read customer 0", [](CLumoFP& f) { ClientRecord c; return f.ReadClient(0, &c); }, 'R', "R;0000",
     kClient},
    {"read customer 9999", [](CLumoFP& f) { ClientRecord c; return f.ReadClient(9999, &c); }, 'R',
     "R;9999", kClient},
    {"customer fields cut and padded: 96 bytes",
     [](CLumoFP& f) {
       // The identifier is cut to 13 and the address to 18. The name and city are padded to 18,
       // and a null head office becomes 18 blanks.
       return f.ProgramClient(9999, "12345678901234567890", "Shop One Ltd", nullptr,
                              "A street name longer than 18", "City");
     },
     'R', "P;9999;1234567890123;Shop One Ltd" + B(6) + ";" + B(18) + ";A street name long;City" + B(14)},
    {"indexed values", [](CLumoFP& f) { return f.ProgramIndexedValues(5, 1.5, -2.25, 99999.99999); },
     'K', "\x85;    1.50000;   -2.25000;99999.99999"},
    {"last index", [](CLumoFP& f) { return f.ProgramIndexedValues(127, -99999.99999, 0, 0); }, 'K',
     "\xFF;-99999.99999;    0.00000;    0.00000"},
    {"read indexed values", [](CLumoFP& f) { double v[8]; return f.ReadIndexedValues(1, v); }, 'k',
     "\x81", "\x81;1;2;3;4;5;6;7;8"},
};

// Clear() empties the peer before each case, so OnlyRequest sees exactly the one request that case
// sent.
TEST_F(ItemRecordTest, EachOperationSendsItsRequest) {
  for (const ItemWireCase& c : kItemWire) {
    peer.Clear();
    if (!c.answer.empty()) peer.Answer(c.cmd, c.answer);
    EXPECT_EQ(0, c.call(fp)) << c.what;
    uint8_t cmd = 0;
    EXPECT_EQ(c.data, OnlyRequest(&cmd)) << c.what;
    EXPECT_EQ(c.cmd, cmd) << c.what;
  }
}

// Null fields and empty strings produce the same request: every field is blank-padded to its
// width, so the request is 96 bytes either way.
TEST_F(ItemRecordTest, CustomerRequestIsAlways96Bytes) {
  EXPECT_EQ(0, fp.ProgramClient(1, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, fp.ProgramClient(1, "", "", "", "", ""));
  auto r = peer.Requests();
  ASSERT_EQ(2u, r.size());
  for (const Request& q : r) EXPECT_EQ("P;0001;" + B(13) + ";" + B(18) + ";" + B(18) + ";" + B(18) + ";" + B(18), q.data);
  EXPECT_EQ(96u, r[0].data.size());
}

// Each call breaks one limit the driver checks itself. These include item numbers above 99999 and
// short numbers above 1000, and prices of 1e10 or more, at or below −1e9, or NaN. Others are
// department 100, customer numbers outside 1–9999 for programming (reads accept 0), indexes
// outside 1–127, values of magnitude 100000 or more, and null outputs.
const std::function<FpResult(CLumoFP&)> kItemRefused[] = {
    [](CLumoFP& f) { ItemRecord r; return f.ReadItem(100000, &r); },
    [](CLumoFP& f) { return f.ReadItem(1, nullptr); },
    [](CLumoFP& f) { ItemRecord r; return f.ReadItemShort(1001, &r); },
    [](CLumoFP& f) { return f.ProgramItem(100000, "X", 1, 1, 0, nullptr, 255); },
    [](CLumoFP& f) { return f.ProgramItem(1, "X", 1, 10000000000.0, 0, nullptr, 255); },
    [](CLumoFP& f) { return f.ProgramItem(1, "X", 1, -1000000000, 0, nullptr, 255); },
    [](CLumoFP& f) { return f.ProgramItem(1, "X", 1, NAN, 0, nullptr, 255); },
    [](CLumoFP& f) { return f.ProgramItem(1, "X", '#', NAN, 0, nullptr, 255); },
    [](CLumoFP& f) { return f.ProgramItem(1, "X", 1, 1, 100, nullptr, 255); },
    [](CLumoFP& f) { return f.ProgramItemShort(1001, "X", 1, 1, 0); },
    [](CLumoFP& f) { ClientRecord c; return f.ReadClient(10000, &c); },
    [](CLumoFP& f) { return f.ReadClient(1, nullptr); },
    [](CLumoFP& f) { return f.ProgramClient(0, "", "", "", "", ""); },
    [](CLumoFP& f) { return f.ProgramClient(10000, "", "", "", "", ""); },
    [](CLumoFP& f) { return f.ProgramIndexedValues(0, 0, 0, 0); },
    [](CLumoFP& f) { return f.ProgramIndexedValues(128, 0, 0, 0); },
    [](CLumoFP& f) { return f.ProgramIndexedValues(1, 100000, 0, 0); },
    [](CLumoFP& f) { return f.ProgramIndexedValues(1, 0, -100000, 0); },
    [](CLumoFP& f) { return f.ProgramIndexedValues(1, 0, 0, NAN); },
    [](CLumoFP& f) { double v[8]; return f.ReadIndexedValues(0, v); },
    [](CLumoFP& f) { double v[8]; return f.ReadIndexedValues(128, v); },
    [](CLumoFP& f) { return f.ReadIndexedValues(1, nullptr); },
};

// FP_ERR_INPUT must be returned without any request reaching the printer. The index i names the
// failing case in the message.
TEST_F(ItemRecordTest, OutOfRangeIsNeverSent) {
  int i = 0;
  for (const auto& call : kItemRefused) {
    EXPECT_EQ(FP_ERR_INPUT, call(fp)) << "case " << i;
    EXPECT_TRUE(peer.Requests().empty()) << "case " << i;
    ++i;
  }
}

}  // namespace
}  // namespace cmdtest
