// Programming the printer: payment names, text lines, operators, VAT rates,
// departments and their table, the invoice number range. Nothing is
// programmed while a document is open.
#include <cmath>

#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

// Requests whose text is longer than this are refused with kOverflow rather than kSyntax. The
// reading command 'i' pads text lines back out to the same 38 characters.
constexpr size_t kTextLineWidth = 38;  // the width 'i' answers with
// Rates arrive through Cents in hundredths, so "21.00%" is 2100, and 10000 is the highest rate
// accepted.
constexpr int64_t kMaxRate = 10000;    // 100.00 %
// These first six characters are only skipped; the code itself is neither checked nor stored.
constexpr size_t kCodeField = 6;       // code field of 'B' and the table form of 'G'

bool Digit(char c) { return c >= '0' && c <= '9'; }

// number;name(10)[;rate]
Answer SetPaymentName(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  // The shortest request is a digit, ';' and a ten-character name, 12 bytes in all, for example
  // "1;CASH      ". A rate may follow, and only after a ';' at byte 12.
  if (data.size() < 12 || data[1] != ';' || (data.size() > 12 && data[12] != ';')) return s.Refuse(kSyntax);
  if (data[0] < '1' || data[0] > '5') return s.Refuse(kSyntax);  // five payment types
  long double rate = 0;
  // The rate is checked before anything is written, so a bad rate leaves the name unchanged too.
  if (data.size() > 12 && (!Decimal(data.substr(13), &rate) || rate < 0 || rate > 999999)) return s.Refuse(kSyntax);
  // Digits '1' to '5' select slots 0 to 4.
  s.paymentNames[data[0] - '1'] = RTrim(data.substr(2, 10));
  if (data.size() > 12) {
    s.hasPaymentRate = true;
    // One rate is shared by all payment types and is scaled by 100000: 1.5 is stored as 150000.
    // Once set, hasPaymentRate stays true, and a later request without a rate keeps the old one.
    s.paymentRate100000 = std::llround(rate * 100000);
  }
  return Ok();
}

// line byte;text
Answer SetTextLine(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  if (data.size() < 2 || data[1] != ';') return s.Refuse(kSyntax);
  // Casting to uint8_t first keeps bytes above 127 positive. They, and bytes below '0', then fail
  // the range check below.
  int line = static_cast<uint8_t>(data[0]) - '0';
  if (line < 0 || line >= PrinterState::kTextLines) return s.Refuse(kSyntax);
  if (data.size() - 2 > kTextLineWidth) return s.Refuse(kOverflow);
  s.textLines[line] = RTrim(data.substr(2));
  return Ok();
}

// number;name(20);password(4)
Answer SetOperator(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  // Exactly 27 bytes: the digit, ';', a 20-character name, ';' and a 4-character password.
  if (data.size() != 27 || data[1] != ';' || data[22] != ';') return s.Refuse(kSyntax);
  if (data[0] < '1' || data[0] > '9') return s.Refuse(kSyntax);
  // Operators 1 to 9 index the arrays directly, so slot 0 is never written here.
  int op = data[0] - '0';
  s.operatorNames[op] = RTrim(data.substr(2, 20));
  s.operatorPasswords[op] = RTrim(data.substr(23, 4));
  return Ok();
}

// code(6);r1%;r2%;r3%[;...] : three to eight rates, the rest kept.
Answer SetVatRates(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  if (data.size() <= kCodeField + 1 || data[kCodeField] != ';') return s.Refuse(kSyntax);
  std::vector<std::string> fields = Split(data.substr(kCodeField + 1), ';');
  if (fields.size() < 3 || fields.size() > 8) return s.Refuse(kSyntax);
  int64_t rates[8];
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    // Each rate must end in '%', and the part before it must parse as cents.
    if (f.empty() || f.back() != '%' || !Cents(f.substr(0, f.size() - 1), &rates[i])) return s.Refuse(kSyntax);
    if (rates[i] < 0 || rates[i] > kMaxRate) return s.Refuse(kOverflow);
  }
  // All fields are checked before any is stored, so one bad field leaves every rate as it was.
  // Slots past the number sent keep their values.
  for (size_t i = 0; i < fields.size(); ++i) s.vatRates[i] = rates[i];
  return Ok();
}

// number;name(20);VAT group, or code(6); and sixteen entries of up to three
// characters, each followed by ';'.
Answer SetDepartment(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  // The single-department form is exactly 25 bytes, "NN;" plus a 20-character name, ';' and a VAT
  // group. For example, "07;" followed by a name and ";2" sets department 7.
  if (data.size() == 25 && data[2] == ';' && data[23] == ';' && Digit(data[0]) && Digit(data[1])) {
    char vat = data[24];
    if (vat < '0' || vat > '7') return s.Refuse(kTaxGroup);
    // The key is the two-digit number, 0 to 99. The name is stored without trailing spaces, next
    // to the VAT group character.
    s.departments[(data[0] - '0') * 10 + (data[1] - '0')] = {RTrim(data.substr(3, 20)), vat};
    return Ok();
  }
  if (data.size() <= kCodeField + 1 || data[kCodeField] != ';' || data.back() != ';') return s.Refuse(kSyntax);
  // The code, its ';' and the final ';' are cut off before splitting, so sixteen entries give
  // exactly sixteen fields.
  std::vector<std::string> entries = Split(data.substr(kCodeField + 1, data.size() - kCodeField - 2), ';');
  if (entries.size() != 16) return s.Refuse(kSyntax);
  for (const std::string& e : entries)
    if (e.size() > 3) return s.Refuse(kSyntax);
  // This is reached only after every entry has passed the size check, so a refused request leaves
  // the table intact.
  for (int i = 0; i < 16; ++i) s.departmentTable[i] = entries[i];
  return Ok();
}

Answer SetInvoiceRange(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  // Two ten-character fields separated by ';' at byte 10. Their content is stored as sent,
  // untrimmed and unchecked.
  if (data.size() != 21 || data[10] != ';') return s.Refuse(kSyntax);
  s.invoiceStart = data.substr(0, 10);
  s.invoiceEnd = data.substr(11, 10);
  return Ok();
}

// The command bytes are bound to their handlers here and handed out through ProgrammingCommands.
const CommandRow kRows[] = {
    {'D', SetPaymentName}, {'I', SetTextLine},   {'J', SetOperator},
    {'B', SetVatRates},    {'G', SetDepartment}, {'P', SetInvoiceRange},
};

}  // namespace

CommandRows ProgrammingCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
