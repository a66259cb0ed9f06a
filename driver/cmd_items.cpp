// Item and customer records ('k', 'K', 'R') and the indexed values that
// share the item commands.
#include <cstring>
#include <initializer_list>

#include "answer_layout.h"
#include "cmd_request.h"
#include "fields.h"
#include "item_records.h"
#include "lumo_fp.h"

namespace {

// Item numbers the short read and program forms accept.
constexpr unsigned kMaxItemShort = 1000;
constexpr unsigned kMaxDepartment = 99;
constexpr double kItemPriceLow = -999999999;
constexpr double kItemPriceHigh = 9999999999.0;
constexpr unsigned kMaxIndex = 127;
constexpr double kIndexedValueLimit = 100000;  // refused itself, either sign
constexpr int kIndexedValues = 8;

// Item answer, fixed up to the first ';' after the name and again from
// the name tail on ('~' is the department byte 0x85):
// 0         1         2         3         4         5         6         7
// 012345678901234567890123456789012345678901234567890123456789012345678901234567
// 00007;Bread rolls large wi;      12.50;B;     125.00;     10.000;00042;15-03-2
//   8         9         10        11        12        13        14        15
// 890123456789012345678901234567890123456789012345678901234567890123456789012345
// 024 10:30;~;03;th seeds    ;      1.500;       2.25;      3.000;7;380000000001
static_assert(kItemNameWidth == 20 && kItemNameTailWidth == 12 && kItemCodeWidth == 12,
              "the item layouts' text widths");
// Name text of 20 characters from byte 6, taken as it stands, blanks included.
const Layout kItemNameField = {6, "%20c"};
// First byte after the name's closing ';' at byte 26.
constexpr uint8_t kItemFieldsAt = 27;
const Layout kItemNameTailField = {93, "%12c"};
const Layout kItemQuantity2Field = {106, "%le"};
const Layout kItemAmount2Field = {118, "%le"};
const Layout kItemQuantity3Field = {130, "%le"};
const Layout kItemFlagDigitField = {142, "%c"};
const Layout kItemCodeField = {144, "%12c"};
// Answer lengths from which the later fields are taken.
constexpr size_t kLengthWithQuantity2 = 106;
// Answer lengths that gate the fixed-position fields below; a shorter answer leaves that field's
// target as it was, apart from amount2 and quantity3, which ReadItem zeroes first.
constexpr size_t kLengthWithAmount2 = 141;  // through quantity3
constexpr size_t kLengthWithFlagDigit = 143;
constexpr size_t kLengthWithItemCode = 155;
// The conversions before the name tail in the longest layout.
constexpr int kFieldsBeforeNameTail = 13;

// Tried in this order on the fields from kItemFieldsAt; a layout runs only
// when the caller asked for every output it needs. The longest one reads
// the name tail as a word (blanks skipped before it, ended by one).
struct ItemLayout {
  // The layout's conversions start at kItemFieldsAt.
  Layout layout;
  // Output bits that must all be asked for before this row is tried; 0 means any call tries it.
  unsigned needs;
};
// Longest first and the first full match wins; the fields array below holds 15 targets, and the
// shorter rows use only its first 11 or 10.
const ItemLayout kItemLayouts[] = {
    {{kItemFieldsAt, "%le;%c;%le;%le;%u;%u-%u-%u %u:%u;%c;%c%c; %12[^ \t\n\v\f\r];%le;"},
     kItemDepartment | kItemUnitCode | kItemQuantity2},
    {{kItemFieldsAt, "%le;%c;%le;%le;%u;%u-%u-%u %u:%u;%c"}, kItemDepartment},
    {{kItemFieldsAt, "%le;%c;%le;%le;%u;%u-%u-%u %u:%u"}, 0},
};

// Customer answer; programming sends the same record after "P;":
// 0         1         2         3         4         5
// 012345678901234567890123456789012345678901234567890123456
// 0012;123456789012 ;Shop One Ltd      ;Main Street 1     ;
//    6         7         8         9
// 7890123456789012345678901234567890123
// Station Road 5    ;Sarajevo
constexpr size_t kClientAnswerMin = 94;
static_assert(kClientIdWidth == 13 && kClientTextWidth == 18, "the customer layouts' widths");
// Identifier, name, head office, address, city.
const Layout kClientFields[] = {
    {5, "%13c"}, {19, "%18c"}, {38, "%18c"}, {57, "%18c"}, {76, "%18c"}};

// Indexed values: "<index byte>;" then eight numbers.
const Layout kIndexedValueList = {2, "%le;%le;%le;%le;%le;%le;%le;%le"};

// Five zero-padded digits: 42 becomes "00042".
RequestData ItemNumberData(unsigned itemNumber) {
  RequestData d;
  d.Format("%05u", itemNumber);
  return d;
}

// High bit set: department 5 becomes 0x85, which ReadItem masks back with 0x7F.
char DepartmentByte(unsigned department) { return static_cast<char>(0x80 | department); }
// Index 1 to 127 becomes byte 0x81 to 0xFF.
char IndexByte(unsigned index) { return static_cast<char>(0x80 + index); }

// Character i (0 or 1) of a unit code; a missing one is a blank.
char UnitChar(const char* unitCode, int i) {
  // A null or empty code gives two blanks; "K" gives 'K' and a blank; "kg" gives 'k' then 'g'.
  if (unitCode == nullptr || unitCode[0] == '\0') return ' ';
  if (i == 1 && unitCode[1] == '\0') return ' ';
  return unitCode[i];
}

bool IndexedValueInRange(double v) {
  // Strict bounds: exactly 100000 or -100000 is refused.
  return v > -kIndexedValueLimit && v < kIndexedValueLimit;
}

}  // namespace

FpResult CLumoFP::ReadItem(unsigned itemNumber, ItemRecord* item) {
  return ReadItem(itemNumber, item, kItemAllOutputs);
}

FpResult CLumoFP::ReadItem(unsigned itemNumber, ItemRecord* item, unsigned outputs) {
  if (item == nullptr || itemNumber > kMaxItemNumber) return FP_ERR_INPUT;
  // True only when every bit of output was asked for.
  auto given = [outputs](unsigned output) { return (outputs & output) == output; };
  Answer a;
  FpResult r = SendRead(*this, 'k', ItemNumberData(itemNumber), &a);
  if (r != FP_OK) {
    // A failed request reads as no item.
    item->itemCounter = 0;
    return r;
  }
  // Read on its own from its fixed place, whichever layout matches later.
  const FieldTarget name[] = {FieldTarget::Text(item->name, kItemNameWidth + 1)};
  ScanLayout(a, kItemNameField, name);
  // Cleared first so a field the answer does not give reads as empty, not as a stale value.
  if (given(kItemFlagDigit)) item->flagDigit = 0;
  if (given(kItemUnitCode)) {
    item->unitCode[0] = '\0';
    item->unitCode[2] = '\0';
  }

  unsigned counter = 0;
  char departmentByte = 0;
  char parsedTail[kItemNameTailWidth + 1] = {};
  // Order follows the longest format's conversions; unitCode takes two single characters, and its
  // third byte, cleared above, ends it.
  const FieldTarget fields[] = {
      &item->price, &item->vatGroup, &item->amount1, &item->quantity1, &counter,
      &item->day, &item->month, &item->year, &item->hour, &item->minute,
      &departmentByte, &item->unitCode[0], &item->unitCode[1],
      FieldTarget::Text(parsedTail, sizeof parsedTail), &item->quantity2};
  const ItemLayout* match = nullptr;
  bool reachedNameTail = false;
  for (const ItemLayout& row : kItemLayouts) {
    if (!given(row.needs)) continue;
    const int all = FieldCount(row.layout.format);
    const int got = ScanLayout(a, row.layout, fields);
    // Set once 13 fields are in, the unit code included. With the sample answer the longest row
    // reads the word "th", then finds a blank where ';' should be, so it stops at 14 fields and
    // the second row matches, yet the tail is still taken below.
    if (all > kFieldsBeforeNameTail && got >= kFieldsBeforeNameTail) reachedNameTail = true;
    if (got == all) {
      match = &row;
      break;
    }
  }
  if (match == nullptr) return FP_ERR_ANSWER_CONTENT;
  // Only a matching row that reads the department byte gives a department; the last row leaves it
  // 0.
  if (given(kItemDepartment))
    item->department = (match->needs & kItemDepartment)
                           ? static_cast<uint16_t>(static_cast<uint8_t>(departmentByte) & 0x7F)
                           : 0;

  // The tail is taken where it stands, after the name: it may hold blanks,
  // which end the layout's word early.
  char* nameEnd = item->name + strlen(item->name);
  // The tail is appended to the name's untrimmed 20 characters, so "Bread rolls large wi" plus "th
  // seeds    " joins into one name before trimming.
  const FieldTarget tail[] = {FieldTarget::Text(nameEnd, kItemNameTailWidth + 1)};
  if (reachedNameTail) ScanLayout(a, kItemNameTailField, tail);
  const FieldTarget quantity2[] = {&item->quantity2};
  // Read from its fixed place, replacing any value the longest layout stored.
  if (a.len >= kLengthWithQuantity2 && given(kItemQuantity2))
    ScanLayout(a, kItemQuantity2Field, quantity2);

  // Stays true when amount2 and quantity3 are not asked for, leaving the length checks alone to
  // gate the flag digit and code.
  bool longAnswer = true;
  if (given(kItemAmount2 | kItemQuantity3)) {
    item->amount2 = 0;
    item->quantity3 = 0;
    if (a.len >= kLengthWithAmount2) {
      const FieldTarget amount2[] = {&item->amount2};
      const FieldTarget quantity3[] = {&item->quantity3};
      ScanLayout(a, kItemAmount2Field, amount2);
      ScanLayout(a, kItemQuantity3Field, quantity3);
    } else {
      longAnswer = false;
    }
  }
  if (longAnswer) {
    const FieldTarget flagDigit[] = {&item->flagDigit};
    const FieldTarget code[] = {FieldTarget::Text(item->itemCode, sizeof item->itemCode)};
    if (a.len >= kLengthWithFlagDigit && given(kItemFlagDigit))
      ScanLayout(a, kItemFlagDigitField, flagDigit);
    if (a.len >= kLengthWithItemCode && given(kItemCode)) ScanLayout(a, kItemCodeField, code);
  }
  // Trims the joined name and tail as one text.
  TrimField(item->name, nullptr);
  item->itemCounter = static_cast<uint16_t>(counter);
  return FP_OK;
}

FpResult CLumoFP::ReadItemShort(unsigned itemNumber, ItemRecord* item) {
  // The short form takes only item numbers up to kMaxItemShort and reads just the department
  // output.
  if (itemNumber > kMaxItemShort) return FP_ERR_INPUT;
  return ReadItem(itemNumber, item, kItemDepartment);
}

FpResult CLumoFP::ProgramItem(unsigned itemNumber, const char* name, uint8_t vatGroup,
                              double price, unsigned department, const char* unitCode,
                              uint8_t flagDigit) {
  if (itemNumber > kMaxItemNumber || !InRange(price, kItemPriceLow, kItemPriceHigh) ||
      department > kMaxDepartment)
    return FP_ERR_INPUT;
  if (name == nullptr) name = "";
  const char vat = VatChar(vatGroup);
  // '#' carries a quantity in the last field and '&' a code in the name
  // field; their price field is 1.00.
  const bool valueForm = vat == '#' || vat == '&';
  // strnlen looks at one character past the width, enough to tell whether a tail is needed.
  const bool longName = strnlen(name, kItemNameWidth + 1) > kItemNameWidth;
  RequestData d;
  d.Format("%05u;", itemNumber).Field(name, kItemNameWidth).Char(';');
  // The value forms send 1.0 here; '#' carries the caller's price in the last field instead.
  d.Number(2, valueForm ? 1.0 : price).Char(';').Char(vat).Char(';');
  d.Char(DepartmentByte(department));
  // The short form has no last field, so '#' always takes the full form.
  if (longName || unitCode != nullptr || vat == '#') {
    d.Char(';').Char(UnitChar(unitCode, 0)).Char(UnitChar(unitCode, 1)).Char(';');
    d.Field(longName ? name + kItemNameWidth : "", kItemNameTailWidth);
    // With '#' the last field is the quantity, so no flag digit is sent.
    if (vat == '#') {
      d.Char(';').Number(3, price);
    } else if (flagDigit != kNoFlagDigit) {
      d.Format(";%d", flagDigit);
    }
  }
  return SendWait(*this, 'K', d);
}

FpResult CLumoFP::ProgramItemShort(unsigned itemNumber, const char* name, uint8_t vatGroup,
                                   double price, unsigned department) {
  if (itemNumber > kMaxItemShort) return FP_ERR_INPUT;
  // No unit code and no flag digit, so only a long name or a '#' group makes this the long form.
  return ProgramItem(itemNumber, name, vatGroup, price, department, nullptr, kNoFlagDigit);
}

FpResult CLumoFP::ReadClient(unsigned clientNumber, ClientRecord* client) {
  if (client == nullptr || clientNumber > kMaxClientNumber) return FP_ERR_INPUT;
  RequestData d;
  d.Format("R;%04u", clientNumber);
  Answer a;
  FpResult r = SendRead(*this, 'R', d, &a);
  if (r != FP_OK) return r;
  // The city field runs from byte 76 for 18 characters, ending at 94, so a shorter answer is
  // refused before any field is read.
  if (a.len < kClientAnswerMin) return FP_ERR_ANSWER_CONTENT;
  const FieldTarget fields[] = {FieldTarget::Text(client->identifier, sizeof client->identifier),
                                FieldTarget::Text(client->name, sizeof client->name),
                                FieldTarget::Text(client->headOffice, sizeof client->headOffice),
                                FieldTarget::Text(client->address, sizeof client->address),
                                FieldTarget::Text(client->city, sizeof client->city)};
  // Each field has its own one-target layout; a field that fails to convert is not reported, and
  // the call still returns FP_OK.
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
    ScanLayout(a, kClientFields[i], &fields[i], 1);
  return FP_OK;
}

FpResult CLumoFP::ProgramClient(unsigned clientNumber, const char* identifier, const char* name,
                                const char* headOffice, const char* address, const char* city) {
  // Client 0 can be read but not programmed.
  if (clientNumber == 0 || clientNumber > kMaxClientNumber) return FP_ERR_INPUT;
  RequestData d;
  // Same "P;" record that a read answer shows, e.g. number 12 as "0012".
  d.Format("P;%04u;", clientNumber).Field(identifier, kClientIdWidth);
  for (const char* text : {name, headOffice, address, city})
    d.Char(';').Field(text, kClientTextWidth);
  return SendWait(*this, 'R', d);
}

FpResult CLumoFP::ProgramIndexedValues(unsigned index, double value1, double value2,
                                       double value3) {
  if (index == 0 || index > kMaxIndex) return FP_ERR_INPUT;
  if (!IndexedValueInRange(value1) || !IndexedValueInRange(value2) ||
      !IndexedValueInRange(value3))
    return FP_ERR_INPUT;
  RequestData d;
  // Each value goes out 11 wide with five decimals: 1.5 becomes "    1.50000".
  d.Char(IndexByte(index)).Format(";%11.5f;%11.5f;%11.5f", value1, value2, value3);
  return SendWait(*this, 'K', d);
}

FpResult CLumoFP::ReadIndexedValues(unsigned index, double* values8) {
  if (values8 == nullptr || index == 0 || index > kMaxIndex) return FP_ERR_INPUT;
  Answer a;
  // The request is the index byte alone; the answer repeats it and a ';', which is why the list
  // starts at byte 2.
  FpResult r = SendRead(*this, 'k', RequestData().Char(IndexByte(index)), &a);
  if (r != FP_OK) return r;
  double v[kIndexedValues];
  const FieldTarget t[] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]};
  // values8 is written only when all eight numbers were read, since they are scanned into a local
  // array first.
  if (!ReadsAll(a, kIndexedValueList, t)) return FP_ERR_ANSWER_CONTENT;
  memcpy(values8, v, sizeof v);
  return FP_OK;
}
