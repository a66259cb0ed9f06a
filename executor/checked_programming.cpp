// Programming of item and customer records checked by reading them back
// when the answer was lost.
#include <cmath>
#include <cstring>

#include "device_error.h"
#include "item_records.h"
#include "lumo_fp.h"
#include "run_state.h"
#include "sync_db.h"

namespace {

// A text as the printer gives it back: cut to its field, without the blanks
// it pads with.
std::string AsKept(const char* text, size_t width, const char* blanks) {
  // The text is taken up to width characters even without a terminating zero, and a null text
  // counts as empty.
  std::string s(text ? text : "", text ? strnlen(text, width) : 0);
  const size_t end = s.find_last_not_of(blanks);
  // Trailing blanks are cut, and all-blank text becomes empty; e.g. "  Milk \t" with blanks "
  // \r\n\t" gives "Milk".
  s.resize(end == std::string::npos ? 0 : end + 1);
  const size_t start = s.find_first_not_of(blanks);
  return start == std::string::npos ? std::string() : s.substr(start);
}

// Prices are compared as rounded cents so that floating-point noise does not matter: 2.50 and
// 2.4999999 both give 250.
long long Cents(double value) { return llround(value * 100); }

// Whether item record holds what ProgramItem with these values would give
// it (false too when it cannot be read).
bool ItemRecordHolds(unsigned record, const char* name, uint8_t vatGroup, double price, unsigned department) {
  ItemRecord item;
  // An unreadable record counts as not holding the values.
  if (g_fiscalPrinter.ReadItem(record, &item) != FP_OK) return false;
  return IsItem(item, name, vatGroup) && Cents(item.price) == Cents(price) && item.department == department;
}

}  // namespace

bool IsItem(const ItemRecord& item, const char* name, uint8_t vatGroup) {
  // Groups 0 to 9 become their digit character (2 gives '2'); larger values are taken as the
  // character itself, so 'B' stays 'B'.
  const char vat = static_cast<char>(vatGroup <= 9 ? '0' + vatGroup : vatGroup);
  return AsKept(item.name, kItemNameLength, " \r\n\t") == AsKept(name, kItemNameLength, " \r\n\t") &&
         item.vatGroup == vat;
}

std::string ClientIdentifier(const ClientRecord& client) {
  return AsKept(client.identifier, kClientIdWidth, " ");
}

bool IsClient(const ClientRecord& client, const char* identifier) {
  return ClientIdentifier(client) == AsKept(identifier, kClientIdWidth, " ");
}

FpResult ProgramItemChecked(unsigned record, const char* name, uint8_t vatGroup, double price,
                            unsigned department, const char* unitCode, uint8_t flagDigit) {
  const FpResult r =
      g_fiscalPrinter.ProgramItem(record, name, vatGroup, price, department, unitCode, flagDigit);
  // The record is read back only when the result leaves it unclear whether the printer ran the
  // command; any other result is returned unchanged.
  if (!MayHaveExecuted(r)) return r;
  // A matching record turns the lost answer into FP_OK, while a mismatch keeps the original error.
  // unitCode and flagDigit are not compared.
  return ItemRecordHolds(record, name, vatGroup, price, department) ? FP_OK : r;
}

FpResult ProgramClientChecked(unsigned record, const char* identifier, const char* name,
                              const char* headOffice, const char* address, const char* city) {
  const FpResult r =
      g_fiscalPrinter.ProgramClient(record, identifier, name, headOffice, address, city);
  if (!MayHaveExecuted(r)) return r;
  ClientRecord c;
  // If the read fails, the original error stands.
  if (g_fiscalPrinter.ReadClient(record, &c) != FP_OK) return r;
  // All five fields must match once surrounding spaces are trimmed.
  const bool holds = IsClient(c, identifier) &&
                     AsKept(c.name, kClientTextWidth, " ") == AsKept(name, kClientTextWidth, " ") &&
                     AsKept(c.headOffice, kClientTextWidth, " ") == AsKept(headOffice, kClientTextWidth, " ") &&
                     AsKept(c.address, kClientTextWidth, " ") == AsKept(address, kClientTextWidth, " ") &&
                     AsKept(c.city, kClientTextWidth, " ") == AsKept(city, kClientTextWidth, " ");
  return holds ? FP_OK : r;
}
