// Item and customer records ('k', 'K', 'R') and the indexed values that
// share the item commands.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "answer_layout.h"
#include "cmd_request.h"
#include "fields.h"
#include "item_records.h"
#include "lumo_fp.h"

namespace {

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
constexpr size_t kItemNameAt = 6;
constexpr size_t kItemFieldsAt = 27;
constexpr size_t kItemNameTailAt = 93;
constexpr size_t kItemQuantity2At = 106;
constexpr size_t kItemAmount2At = 118;
constexpr size_t kItemQuantity3At = 130;
constexpr size_t kItemFlagDigitAt = 142;
constexpr size_t kItemCodeAt = 144;
// Answer lengths from which the later fields are taken.
constexpr size_t kLengthWithQuantity2 = 106;
constexpr size_t kLengthWithAmount2 = 141;  // through quantity3
constexpr size_t kLengthWithFlagDigit = 143;
constexpr size_t kLengthWithItemCode = 155;
// The conversions before the name tail in the longest layout.
constexpr int kFieldsBeforeNameTail = 13;

// Tried in this order on the fields from kItemFieldsAt; a layout runs only
// when the caller asked for every output it needs.
struct ItemLayout {
  const char* format;
  int fields;
  unsigned needs;
};
const ItemLayout kItemLayouts[] = {
    {"%le;%c;%le;%le;%u;%u-%u-%u %u:%u;%c;%c%c;%12s;%le;", 15,
     kItemDepartment | kItemUnitCode | kItemQuantity2},
    {"%le;%c;%le;%le;%u;%u-%u-%u %u:%u;%c", 11, kItemDepartment},
    {"%le;%c;%le;%le;%u;%u-%u-%u %u:%u", 10, 0},
};

// Customer answer; programming sends the same record after "P;":
// 0         1         2         3         4         5
// 012345678901234567890123456789012345678901234567890123456
// 0012;123456789012 ;Shop One Ltd      ;Main Street 1     ;
//    6         7         8         9
// 7890123456789012345678901234567890123
// Station Road 5    ;Sarajevo
constexpr size_t kClientAnswerMin = 94;
constexpr size_t kClientIdAt = 5;
constexpr size_t kClientNameAt = 19;
constexpr size_t kClientHeadOfficeAt = 38;
constexpr size_t kClientAddressAt = 57;
constexpr size_t kClientCityAt = 76;

// Indexed values: "<index byte>;" then eight numbers.
const Layout kIndexedValueList = {2, "%le;%le;%le;%le;%le;%le;%le;%le"};

RequestData ItemNumberData(unsigned itemNumber) {
  RequestData d;
  d.Format("%05u", itemNumber);
  return d;
}

char DepartmentByte(unsigned department) { return static_cast<char>(0x80 | department); }
char IndexByte(unsigned index) { return static_cast<char>(0x80 + index); }

// Character i (0 or 1) of a unit code; a missing one is a blank.
char UnitChar(const char* unitCode, int i) {
  if (unitCode == nullptr || unitCode[0] == '\0') return ' ';
  if (i == 1 && unitCode[1] == '\0') return ' ';
  return unitCode[i];
}

bool IndexedValueInRange(double v) {
  return v > -kIndexedValueLimit && v < kIndexedValueLimit;
}

}  // namespace

FpResult CLumoFP::ReadItem(unsigned itemNumber, ItemRecord* item) {
  return ReadItem(itemNumber, item, kItemAllOutputs);
}

FpResult CLumoFP::ReadItem(unsigned itemNumber, ItemRecord* item, unsigned outputs) {
  if (item == nullptr || itemNumber > kMaxItemNumber) return FP_ERR_INPUT;
  auto given = [outputs](unsigned output) { return (outputs & output) == output; };
  Answer a;
  FpResult r = SendRead(*this, 'k', ItemNumberData(itemNumber), &a);
  if (r != FP_OK) {
    item->itemCounter = 0;
    return r;
  }
  CopyField(item->name, a.at(kItemNameAt), kItemNameWidth);
  if (given(kItemFlagDigit)) item->flagDigit = 0;
  if (given(kItemUnitCode)) {
    item->unitCode[0] = '\0';
    item->unitCode[2] = '\0';
  }

  unsigned counter = 0;
  char departmentByte = 0;
  char parsedTail[kItemNameTailWidth + 1] = {};
  const ItemLayout* match = nullptr;
  bool reachedNameTail = false;
  for (const ItemLayout& layout : kItemLayouts) {
    if (!given(layout.needs)) continue;
    int got = sscanf(a.at(kItemFieldsAt), layout.format, &item->price, &item->vatGroup,
                     &item->amount1, &item->quantity1, &counter, &item->day, &item->month,
                     &item->year, &item->hour, &item->minute, &departmentByte,
                     &item->unitCode[0], &item->unitCode[1], parsedTail, &item->quantity2);
    if (layout.fields > kFieldsBeforeNameTail && got >= kFieldsBeforeNameTail)
      reachedNameTail = true;
    if (got == layout.fields) {
      match = &layout;
      break;
    }
  }
  if (match == nullptr) return FP_ERR_ANSWER_CONTENT;
  if (given(kItemDepartment))
    item->department = (match->needs & kItemDepartment)
                           ? static_cast<uint16_t>(static_cast<uint8_t>(departmentByte) & 0x7F)
                           : 0;

  // The tail is taken where it stands: it may hold blanks, which end the
  // layout's text field early.
  char tail[kItemNameTailWidth + 1] = {};
  if (reachedNameTail) CopyField(tail, a.at(kItemNameTailAt), kItemNameTailWidth);
  if (a.len >= kLengthWithQuantity2 && given(kItemQuantity2))
    sscanf(a.at(kItemQuantity2At), "%le", &item->quantity2);
  CopyField(item->name + strlen(item->name), tail, kItemNameTailWidth);

  bool longAnswer = true;
  if (given(kItemAmount2 | kItemQuantity3)) {
    item->amount2 = 0;
    item->quantity3 = 0;
    if (a.len >= kLengthWithAmount2) {
      sscanf(a.at(kItemAmount2At), "%le", &item->amount2);
      sscanf(a.at(kItemQuantity3At), "%le", &item->quantity3);
    } else {
      longAnswer = false;
    }
  }
  if (longAnswer) {
    if (a.len >= kLengthWithFlagDigit && given(kItemFlagDigit))
      item->flagDigit = static_cast<char>(a.bytes[kItemFlagDigitAt]);
    if (a.len >= kLengthWithItemCode && given(kItemCode))
      CopyField(item->itemCode, a.at(kItemCodeAt), kItemCodeWidth);
  }
  TrimField(item->name, nullptr);
  item->itemCounter = static_cast<uint16_t>(counter);
  return FP_OK;
}

FpResult CLumoFP::ReadItemShort(unsigned itemNumber, ItemRecord* item) {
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
  const bool longName = strnlen(name, kItemNameWidth + 1) > kItemNameWidth;
  RequestData d;
  d.Format("%05u;", itemNumber).Field(name, kItemNameWidth).Char(';');
  d.Number(2, valueForm ? 1.0 : price).Char(';').Char(vat).Char(';');
  d.Char(DepartmentByte(department));
  // The short form has no last field, so '#' always takes the full form.
  if (longName || unitCode != nullptr || vat == '#') {
    d.Char(';').Char(UnitChar(unitCode, 0)).Char(UnitChar(unitCode, 1)).Char(';');
    d.Field(longName ? name + kItemNameWidth : "", kItemNameTailWidth);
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
  return ProgramItem(itemNumber, name, vatGroup, price, department, nullptr, kNoFlagDigit);
}

FpResult CLumoFP::ReadClient(unsigned clientNumber, ClientRecord* client) {
  if (client == nullptr || clientNumber > kMaxClientNumber) return FP_ERR_INPUT;
  RequestData d;
  d.Format("R;%04u", clientNumber);
  Answer a;
  FpResult r = SendRead(*this, 'R', d, &a);
  if (r != FP_OK) return r;
  if (a.len < kClientAnswerMin) return FP_ERR_ANSWER_CONTENT;
  CopyField(client->identifier, a.at(kClientIdAt), kClientIdWidth);
  CopyField(client->name, a.at(kClientNameAt), kClientTextWidth);
  CopyField(client->headOffice, a.at(kClientHeadOfficeAt), kClientTextWidth);
  CopyField(client->address, a.at(kClientAddressAt), kClientTextWidth);
  CopyField(client->city, a.at(kClientCityAt), kClientTextWidth);
  return FP_OK;
}

FpResult CLumoFP::ProgramClient(unsigned clientNumber, const char* identifier, const char* name,
                                const char* headOffice, const char* address, const char* city) {
  if (clientNumber == 0 || clientNumber > kMaxClientNumber) return FP_ERR_INPUT;
  RequestData d;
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
  d.Char(IndexByte(index)).Format(";%11.5f;%11.5f;%11.5f", value1, value2, value3);
  return SendWait(*this, 'K', d);
}

FpResult CLumoFP::ReadIndexedValues(unsigned index, double* values8) {
  if (values8 == nullptr || index == 0 || index > kMaxIndex) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'k', RequestData().Char(IndexByte(index)), &a);
  if (r != FP_OK) return r;
  double v[kIndexedValues];
  const FieldTarget t[] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]};
  if (!ReadsAll(a, kIndexedValueList, t)) return FP_ERR_ANSWER_CONTENT;
  memcpy(values8, v, sizeof v);
  return FP_OK;
}
