// Records of the printer's item and customer databases, as the driver
// reads them ('k', 'R').
#pragma once

#include <cstdint>

constexpr unsigned kMaxItemNumber = 99999;  // 'k' and 'K'
constexpr unsigned kMaxClientNumber = 9999;  // 'R'
constexpr int kItemNameWidth = 20;      // first name field
constexpr int kItemNameTailWidth = 12;  // characters 21..32 of the name
constexpr int kItemNameLength = kItemNameWidth + kItemNameTailWidth;
constexpr int kItemCodeWidth = 12;
constexpr int kClientIdWidth = 13;
constexpr int kClientTextWidth = 18;
// A flag digit of 255 is not sent.
constexpr uint8_t kNoFlagDigit = 255;

// The outputs of ReadItem that a caller may leave out; the fields up to
// the time are always read. Fields left out are neither read nor written.
enum ItemOutput : unsigned {
  kItemDepartment = 1u << 0,
  kItemUnitCode = 1u << 1,
  kItemQuantity2 = 1u << 2,
  kItemAmount2 = 1u << 3,
  kItemQuantity3 = 1u << 4,
  kItemFlagDigit = 1u << 5,
  kItemCode = 1u << 6,
  kItemAllOutputs = (1u << 7) - 1,
};

// One item record. The fields between the VAT group and the unit code and
// after the name tail are the printer's; the driver only carries them.
struct ItemRecord {
  char name[kItemNameLength + 1] = {};  // both name fields joined, trimmed
  double price = 0;
  char vatGroup = 0;
  double amount1 = 0;
  double quantity1 = 0;
  uint16_t itemCounter = 0;
  unsigned day = 0, month = 0, year = 0, hour = 0, minute = 0;
  uint16_t department = 0;     // without the department byte's bit 7
  char unitCode[3] = {};       // two characters, terminated
  double quantity2 = 0;
  double amount2 = 0;
  double quantity3 = 0;
  char flagDigit = 0;
  char itemCode[kItemCodeWidth + 1] = {};
};

// One customer record; the texts keep the printer's blanks.
struct ClientRecord {
  char identifier[kClientIdWidth + 1] = {};
  char name[kClientTextWidth + 1] = {};
  char headOffice[kClientTextWidth + 1] = {};
  char address[kClientTextWidth + 1] = {};
  char city[kClientTextWidth + 1] = {};
};
