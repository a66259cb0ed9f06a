// Receipt commands: opening a document, selling, subtotal, payment, ending.
#include <cmath>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "answer_layout.h"
#include "cmd_request.h"
#include "fields.h"
#include "lumo_fp.h"

namespace {

// The widths are exact character counts for RequestData::Field, which always advances the request
// by that many characters; the limits below are bounds passed to InRange before a request is
// built.
constexpr int kPasswordWidth = 4;
constexpr int kFreeTextWidth = 36;
constexpr int kClientReferenceWidth = 13;
constexpr int kCodeTextWidth = 20;
constexpr int kExtendedTextWidth = 30;
constexpr unsigned kMaxOperator20 = 20;
constexpr double kFreePriceLimit = 99999999;
constexpr double kFreeQuantityLimit = 999999.999;
constexpr double kPercentLimit = 999;
constexpr double kAmountLimit = 9999999999.0;
constexpr double kSubtotalPercentLow = -99.99;
constexpr double kSubtotalPercentHigh = 999.99;
constexpr double kSubtotalAmountLow = -999999999;
constexpr unsigned kMaxPluItem = 99999;
constexpr unsigned kMaxPluItemShort = 1000;
constexpr unsigned kMaxDepartment = 99;

// Callers pass masked ints such as flags & 2; any nonzero value converts to true, so any set bit
// sends '1'.
char YesNo(bool b) { return b ? '1' : '0'; }

// Discount (negative) or surcharge (positive) after a sale; nothing for 0.
void AddAdjustment(RequestData& d, bool isAmount, double adjustment) {
  // A zero adjustment writes nothing, so the sale has no ':' or ',' part at all.
  if (adjustment == 0) return;
  if (isAmount) {
    // Amount form is ':' and then a zero-padded value 10 wide with two decimals, e.g. -5 gives
    // ':-000005.00'.
    d.Char(':').Fixed("%010.2f", adjustment);
  } else {
    // Percent form is ',' then a zero-padded value 6 wide and '%', e.g. 10 gives ',010.00%'; Fixed
    // marks the request bad if the text does not fit.
    d.Char(',').Fixed("%06.2f", adjustment).Char('%');
  }
}

// The password takes exactly kPasswordWidth characters of the request; returning d lets callers
// keep chaining.
RequestData& Password(RequestData& d, const char* password) {
  return d.Field(password, kPasswordWidth);
}

// Null and empty strings both count as absent.
bool HasText(const char* s) { return s != nullptr && s[0] != '\0'; }

}  // namespace

// ---- opening a document ----

FpResult CLumoFP::OpenFiscalReceipt(uint8_t op, const char* password, bool detailed,
                                    bool printVat, int flags, const char* clientReference,
                                    const char* referencedReceipt) {
  // Operators 1 to 20 are sent as decimal numbers here, unlike the forms below that use
  // IsOperator9 and OperatorDigit.
  if (op < 1 || op > kMaxOperator20) return FP_ERR_INPUT;
  RequestData d;
  d.Format("%u;", op);
  // flags & 6 keeps only bits 1 and 2, so the sent value is 0, 2, 4 or 6.
  Password(d, password).Format(";%c;%c;%d", YesNo(detailed), YesNo(printVat), flags & 6);
  bool wroteClient = false;
  if (HasText(clientReference)) {
    d.Char(';');
    // A reference starting with a space is sent as Field(nullptr) of the same width rather than as
    // its text.
    if (clientReference[0] == ' ') {
      d.Field(nullptr, kClientReferenceWidth);
    } else {
      // %-13s left-aligns and pads to at least 13 characters; longer references are sent whole.
      d.Format("%-13s", clientReference);
    }
    wroteClient = true;
  }
  if (HasText(referencedReceipt)) {
    // The referenced receipt comes after the client reference field, so a 13-wide Field(nullptr)
    // fills that position when no reference was written.
    if (!wroteClient) d.Char(';').Field(nullptr, kClientReferenceWidth);
    d.Char(';').Text(referencedReceipt);
  }
  return SendWait(*this, '0', d);
}

FpResult CLumoFP::OpenSalesReceipt(uint8_t op, const char* password, bool detailed,
                                   bool printVat) {
  // No flags and no references, so only operator, password and the two yes/no fields are sent.
  return OpenFiscalReceipt(op, password, detailed, printVat, 0, nullptr, nullptr);
}

FpResult CLumoFP::OpenFiscalReceiptShort(uint8_t op, const char* password, uint8_t digit) {
  if (!IsOperator9(op)) return FP_ERR_INPUT;
  RequestData d;
  d.Char(OperatorDigit(op)).Char(';');
  // digit | 0x30 turns 0 to 9 into the characters '0' to '9', e.g. 3 becomes '3'.
  Password(d, password).Text(";0;0;").Char(static_cast<char>(digit | 0x30));
  return SendWait(*this, '0', d);
}

FpResult CLumoFP::OpenInvoice(uint8_t op, const char* password, const char* buyerName,
                              const char* contactPerson, const char* companyId,
                              const char* vatNumber, const char* address) {
  if (!IsOperator9(op)) return FP_ERR_INPUT;
  RequestData d;
  d.Char(OperatorDigit(op)).Char(';');
  // Same command '0' as a receipt, with the constant fields ';0;0;1;' and then five buyer fields
  // of widths 26, 16, 13, 13 and 30.
  Password(d, password).Text(";0;0;1;");
  d.Field(buyerName, 26).Char(';').Field(contactPerson, 16).Char(';');
  d.Field(companyId, 13).Char(';').Field(vatNumber, 13).Char(';').Field(address, 30);
  return SendWait(*this, '0', d);
}

FpResult CLumoFP::OpenFiscalDocument(uint8_t op, const char* password, int documentType,
                                     bool deferred, const char* buyerLine1,
                                     const char* buyerLine2, const char* buyerLine3,
                                     const char* vatNumber, const char* referencedReceipt,
                                     const char* referencedDate) {
  if (op < 1 || op > kMaxOperator20) return FP_ERR_INPUT;
  RequestData d;
  d.Format("%u;", op);
  // documentType & 7 keeps the type within 0 to 7; deferred sends '3', otherwise '1'.
  Password(d, password).Format(";%d;0;%c;", documentType & 7, deferred ? '3' : '1');
  d.Field(buyerLine1, 32).Char(';').Field(buyerLine2, 32).Char(';');
  d.Field(buyerLine3, 32).Char(';').Field(vatNumber, 20).Char(';');
  // A 22-character Field(nullptr) always comes before the referenced receipt.
  d.Field(nullptr, 22).Char(';').Field(referencedReceipt, 22).Char(';');
  d.Field(referencedDate, 16);
  return SendWait(*this, '0', d);
}

FpResult CLumoFP::OpenNonFiscalReceipt(uint8_t op, const char* password, bool useJ) {
  if (!IsOperator9(op)) return FP_ERR_INPUT;
  RequestData d;
  d.Char(OperatorDigit(op)).Char(';');
  Password(d, password).Char(';').Char(useJ ? 'J' : '0');
  Answer a;
  // The answer is read but its content is not used; only the result is returned.
  return SendRead(*this, '.', d, &a);
}

FpResult CLumoFP::OpenNonFiscalReceiptShort(uint8_t op, const char* password) {
  if (!IsOperator9(op)) return FP_ERR_INPUT;
  RequestData d;
  d.Char(OperatorDigit(op)).Char(';');
  // Operator digit and password only, with no trailing field.
  Password(d, password);
  Answer a;
  return SendRead(*this, '.', d, &a);
}

// ---- selling ----

FpResult CLumoFP::SellFreeItemUnchecked(const char* text, uint8_t vatGroup, int flags,
                                        double price, double quantity, double adjustment,
                                        unsigned denominator) {
  // flags holds three bits: bit 0 selects an amount adjustment, bit 1 command '<' instead of '1',
  // and bit 2 a fractional quantity, which switches the command to '='.
  if (flags < 0 || flags > 7) return FP_ERR_INPUT;
  const bool fraction = (flags & 4) != 0;
  if (fraction && denominator == 0) return FP_ERR_INPUT;
  uint8_t cmd = (flags & 2) ? '<' : '1';
  RequestData d;
  d.Field(text, kFreeTextWidth).Char(';').Char(VatChar(vatGroup)).Char(';');
  d.Number(2, price).Char('*');
  if (fraction) {
    // The numerator must be a whole number that fits an int; e.g. quantity 3 and denominator 4
    // send '3/4'.
    if (!InRange(quantity, INT_MIN, INT_MAX) || quantity != std::trunc(quantity))
      return FP_ERR_INPUT;
    d.Format("%d/%u", static_cast<int>(quantity), denominator);
    cmd = '=';
  } else {
    d.Number(3, quantity);
  }
  // Bit 0 picks the ':' amount form over the ',' percent form.
  AddAdjustment(d, (flags & 1) != 0, adjustment);
  return SendWait(*this, cmd, d);
}

FpResult CLumoFP::SellFreeItem(const char* text, uint8_t vatGroup, int flags, double price,
                               double quantity, double adjustment, unsigned denominator) {
  // Price must lie within plus or minus 99999999 and quantity within 999999.999; only the fraction
  // bit allows a negative quantity, and only percent adjustments are bounded here.
  if (!InRange(price, -kFreePriceLimit, kFreePriceLimit)) return FP_ERR_INPUT;
  double lowest = (flags & 4) ? -kFreeQuantityLimit : 0;
  if (!InRange(quantity, lowest, kFreeQuantityLimit)) return FP_ERR_INPUT;
  if (!(flags & 1) && !InRange(adjustment, -kPercentLimit, kPercentLimit)) return FP_ERR_INPUT;
  return SellFreeItemUnchecked(text, vatGroup, flags, price, quantity, adjustment, denominator);
}

FpResult CLumoFP::SellFreeItemVoid(const char* text, uint8_t vatGroup, double price,
                                   double quantity) {
  // The price is negated and flags 2 selects command '<'; the zero adjustment writes nothing.
  return SellFreeItem(text, vatGroup, 2, -price, quantity, 0, 1);
}

FpResult CLumoFP::SellFreeItemPlain(const char* text, uint8_t vatGroup, double price,
                                    double quantity, double adjustment) {
  return SellFreeItem(text, vatGroup, 0, price, quantity, adjustment, 1);
}

FpResult CLumoFP::SellItemExtended(const char* codeText, const char* description,
                                   const char* line1, double price, double quantity,
                                   double adjustment, const char* line2, const char* line3,
                                   char vatGroup, int percent) {
  // Each bound is checked before anything is written; percent must fit two digits.
  if (!InRange(price, -9999999999.99, 9999999999.99)) return FP_ERR_INPUT;
  if (!InRange(quantity, -9999999.999, 9999999.999)) return FP_ERR_INPUT;
  if (percent < 0 || percent > 99) return FP_ERR_INPUT;
  if (!InRange(adjustment, -999.99, 999.99)) return FP_ERR_INPUT;
  RequestData d;
  d.Field(codeText, kCodeTextWidth).Char(';').Field(description, kExtendedTextWidth);
  for (const char* line : {line1, line2, line3}) {
    // Only an empty line is skipped; a null line is still written as '$' and Field(nullptr).
    if (line != nullptr && line[0] == '\0') continue;
    d.Char('$').Field(line, kExtendedTextWidth);
  }
  // %2d%% writes the percent in two characters, e.g. 5 gives ' 5%'.
  d.Char(';').Char(vatGroup).Format(";%2d%%;", percent).Number(2, price);
  // Quantity 1 and adjustment 0 are left out of the request.
  if (quantity != 1.0) d.Char('*').Number(3, quantity);
  // The adjustment follows ',' with two decimals and no '%' sign.
  if (adjustment != 0) d.Format(",%.2lf", adjustment);
  return SendWait(*this, '1', d);
}

namespace {

// Programmed-item sale; price null sends no price part.
FpResult SellPlu(CLumoFP& fp, bool negative, unsigned itemNumber, int adjustmentIsAmount,
                 double quantity, double adjustment, const double* price) {
  // Quantity must be non-negative, and only a percent adjustment is bounded.
  if (itemNumber > kMaxPluItem) return FP_ERR_INPUT;
  if (adjustmentIsAmount != 0 && adjustmentIsAmount != 1) return FP_ERR_INPUT;
  if (!InRange(quantity, 0, kAmountLimit)) return FP_ERR_INPUT;
  if (!adjustmentIsAmount && !InRange(adjustment, -kPercentLimit, kPercentLimit))
    return FP_ERR_INPUT;
  RequestData d;
  // Sign, then the item number zero-padded to five digits, e.g. negative item 42 gives '-00042'.
  d.Format("%c%05u", negative ? '-' : '+', itemNumber);
  // A given price goes after '$' and before the quantity.
  if (price != nullptr) d.Char('$').Number(2, *price);
  d.Char('*').Number(3, quantity);
  AddAdjustment(d, adjustmentIsAmount != 0, adjustment);
  return SendWait(fp, '2', d);
}

}  // namespace

FpResult CLumoFP::SellPluItem(bool negative, unsigned itemNumber, int adjustmentIsAmount,
                              double quantity, double adjustment) {
  return SellPlu(*this, negative, itemNumber, adjustmentIsAmount, quantity, adjustment,
                 nullptr);
}

FpResult CLumoFP::SellPluItemWithPrice(bool negative, unsigned itemNumber,
                                       int adjustmentIsAmount, double quantity,
                                       double adjustment, double price) {
  return SellPlu(*this, negative, itemNumber, adjustmentIsAmount, quantity, adjustment,
                 &price);
}

FpResult CLumoFP::SellPluItemShort(bool negative, unsigned itemNumber, double quantity,
                                   double adjustment) {
  // The short form allows items up to 1000 and always uses a percent adjustment.
  if (itemNumber > kMaxPluItemShort) return FP_ERR_INPUT;
  return SellPluItem(negative, itemNumber, 0, quantity, adjustment);
}

FpResult CLumoFP::SellDepartmentItem(const char* text, unsigned department,
                                     int adjustmentIsAmount, double price, double quantity,
                                     double adjustment) {
  if (department > kMaxDepartment) return FP_ERR_INPUT;
  if (adjustmentIsAmount != 0 && adjustmentIsAmount != 1) return FP_ERR_INPUT;
  if (!InRange(price, -kFreePriceLimit, kFreePriceLimit)) return FP_ERR_INPUT;
  if (!InRange(quantity, 0, kFreeQuantityLimit)) return FP_ERR_INPUT;
  if (!adjustmentIsAmount && !InRange(adjustment, -kPercentLimit, kPercentLimit))
    return FP_ERR_INPUT;
  RequestData d;
  // The department goes as one byte, 0x80 plus its number, e.g. department 5 is 0x85, where a free
  // sale puts its VAT character.
  d.Field(text, kFreeTextWidth).Char(';').Char(static_cast<char>(0x80 + department)).Char(';');
  d.Number(2, price).Char('*').Number(3, quantity);
  AddAdjustment(d, adjustmentIsAmount != 0, adjustment);
  return SendWait(*this, '4', d);
}

FpResult CLumoFP::SellDepartmentItemPercent(const char* text, unsigned department,
                                            double price, double quantity,
                                            double adjustment) {
  return SellDepartmentItem(text, department, 0, price, quantity, adjustment);
}

// ---- subtotal and adjustment ----

namespace {

// One number read from the first byte of the answer.
const Layout kOneAmount = {0, "%le"};

// Reads the one number of a '3' or '>' answer; a null out drops it.
FpResult ParseOneNumber(const Answer& a, double* out) {
  double v = 0;
  const FieldTarget t[] = {&v};
  // A parse failure is an answer content error even when out is null.
  if (!ReadsAll(a, kOneAmount, t)) return FP_ERR_ANSWER_CONTENT;
  if (out != nullptr) *out = v;
  return FP_OK;
}

// ",%6.2f%" for a percentage, ':' and a money amount otherwise.
bool AddSubtotalValue(RequestData& d, bool percent, double value) {
  if (percent) {
    if (!InRange(value, kSubtotalPercentLow, kSubtotalPercentHigh)) return false;
    // %6.2f pads with spaces, e.g. 5 gives ',  5.00%'.
    d.Format(",%6.2f%%", value);
  } else {
    if (!InRange(value, kSubtotalAmountLow, kAmountLimit)) return false;
    // Amounts go through Number, which marks the request bad when cents would be lost.
    d.Char(':').Number(2, value);
  }
  return true;
}

}  // namespace

FpResult CLumoFP::MakeSubtotal(double* subtotal, int flags, uint8_t variantChar, double value) {
  RequestData d;
  // Bits 0 and 1 become two yes/no characters; bit 2 picks percent over amount for the value.
  d.Char(YesNo(flags & 1)).Char(';').Char(YesNo(flags & 2));
  // A zero value sends only the two yes/no characters, with no range check.
  if (value != 0) {
    if (!AddSubtotalValue(d, (flags & 4) != 0, value)) return FP_ERR_INPUT;
    // Variant 1 takes one more character after the value, '0' when variantChar is 0.
    if (m_protocolVariant == 1)
      d.Char(';').Char(static_cast<char>(variantChar ? variantChar : '0'));
  }
  Answer a;
  FpResult r = SendRead(*this, '3', d, &a);
  if (r != FP_OK) return r;
  // subtotal may be null; the answer is still parsed and checked.
  return ParseOneNumber(a, subtotal);
}

bool CLumoFP::HasCommand3E() {
  // Sends '>' with no data; only a result from 1 to 255 whose command result is 1 gives false, and
  // any other outcome, failures included, gives true.
  FpResult r = SendWait(*this, '>');
  return !(r >= 1 && r <= 255 && FpCommandResultOf(r) == 1);
}

FpResult CLumoFP::Command3E(int position, double* result, int flags, double value) {
  // Position 0, 1 and 2 send '2', '1' and '0'; any larger position sends '1'.
  if (position < 0 || value == 0) return FP_ERR_INPUT;
  static const char kFirst[] = {'2', '1', '0'};
  RequestData d;
  // Either bit 0 or bit 1 of flags sends '1'.
  d.Char(position <= 2 ? kFirst[position] : '1').Char(';').Char(YesNo(flags & 3));
  if (!AddSubtotalValue(d, (flags & 4) != 0, value)) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, '>', d, &a);
  if (r != FP_OK) return r;
  return ParseOneNumber(a, result);
}

// ---- payment ----

FpResult CLumoFP::MakePaymentUnchecked(unsigned type, bool flag, unsigned digit, double amount,
                                       bool exact) {
  RequestData d;
  d.Format("%u;%c;", type, YesNo(flag));
  // exact sends '"' in place of the amount, which MakePayment still range-checks.
  if (exact) {
    d.Char('"');
  } else {
    d.Number(2, amount);
  }
  // digit is written as a plain decimal number.
  d.Format(";%u", digit);
  return SendWait(*this, '5', d);
}

FpResult CLumoFP::MakePayment(unsigned type, bool flag, unsigned digit, double amount,
                              bool exact) {
  if (!InRange(amount, 0, kAmountLimit)) return FP_ERR_INPUT;
  return MakePaymentUnchecked(type, flag, digit, amount, exact);
}

FpResult CLumoFP::MakePaymentAmount(unsigned type, bool flag, unsigned digit, double amount) {
  return MakePayment(type, flag, digit, amount, false);
}

FpResult CLumoFP::MakeShortPaymentUnchecked(unsigned type, bool flag, double amount) {
  RequestData d;
  d.Format("%u;%c;", type, YesNo(flag));
  // -1 sends '-' in place of an amount.
  if (amount == -1.0) {
    d.Char('-');
  } else {
    d.Number(2, amount);
  }
  return SendWait(*this, '5', d);
}

FpResult CLumoFP::MakeShortPayment(unsigned type, bool flag, double amount) {
  // Types 0 to 9, and the amount must be -1 or within 0 to kAmountLimit.
  if (type > 9) return FP_ERR_INPUT;
  if (amount != -1.0 && !InRange(amount, 0, kAmountLimit)) return FP_ERR_INPUT;
  return MakeShortPaymentUnchecked(type, flag, amount);
}

// ---- ending a document ----

FpResult CLumoFP::CloseFiscalReceipt() { return SendWait(*this, '8'); }
FpResult CLumoFP::CloseNonFiscalReceipt() { return SendWait(*this, '/'); }
FpResult CLumoFP::CancelFiscalReceipt() { return SendWait(*this, '9'); }
FpResult CLumoFP::EndFiscalReceipt() { return SendWait(*this, '6'); }

FpResult CLumoFP::Command2AWithMode(int mode) {
  // Both the number and its character are accepted: 1 or '1' sends '*' with no data, 2 or '2'
  // sends '*' with 'B'.
  if (mode == 1 || mode == '1') return SendWait(*this, '*');
  if (mode == 2 || mode == '2') return SendWait(*this, '*', RequestData().Char('B'));
  return FP_ERR_INPUT;
}
