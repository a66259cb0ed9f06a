// Programming commands: payment names, clock, text lines, operators, code
// field commands, VAT rates, departments, invoice range and selector bytes.
// Each sends one request and waits for the printer's acknowledgement.
#include <cstring>

#include "cmd_request.h"
#include "fields.h"
#include "lumo_fp.h"
#include "receipt_state.h"

namespace {

// Width given to Field for the code argument of commands 0x40, 'A', 'B', 'C', 'G' and 'W';
// Command47Table also refuses a code longer than this.
constexpr int kCodeWidth = 6;
constexpr int kOperatorNameWidth = 20;
constexpr int kPasswordWidth = 4;
constexpr int kDepartmentNameWidth = 20;
constexpr int kInvoiceNumberWidth = 10;
// Outside variant 1, Command41Mode1 sends text1 at 13 characters; variant 1 sends text1 at 15 and
// text2 at 12.
constexpr int kCommand41Text13 = 13;
constexpr int kCommand41Text15 = 15;
constexpr int kCommand41Text12 = 12;
constexpr unsigned kMaxPayment = 9;
constexpr unsigned kMaxDepartment = 99;
// Text limits are checked with strnlen at limit + 1, so a longer text is refused without scanning
// past that bound.
constexpr size_t kMaxTextLine = 221;
constexpr size_t kMaxCommand51Text = 65;
constexpr size_t kMaxCommand51Entry = 56;
constexpr double kMaxVatRate = 100.0;
// Command47Table reads table64 as 16 entries of 4 bytes, 64 in all, each ending in '\0' at its
// last byte.
constexpr int kTableEntries = 16;
constexpr int kTableEntrySize = 4;
// All eight rates of ProgramVatRates8 are sent, but only the first three are held to kMaxVatRate.
constexpr int kVatRates8 = 8;
constexpr int kCheckedRates8 = 3;

// Payments are numbered 1 to 9; 0 is refused.
bool IsPayment(unsigned payment) { return payment >= 1 && payment <= kMaxPayment; }

// Refuses NaN as well as a rate above the limit.
bool RateFits(double rate) { return rate <= kMaxVatRate; }

// Two decimals and a literal '%': 20 becomes "20.00%", 9 becomes "9.00%" with no padding.
RequestData& Rate(RequestData& d, double rate) { return d.Format("%.2f%%", rate); }

// The digit goes out as its single ASCII character, 7 as '7'.
FpResult SendDigit(CLumoFP& fp, uint8_t cmd, unsigned digit) {
  if (digit > 9) return FP_ERR_INPUT;
  return SendWait(fp, cmd, RequestData().Char(static_cast<char>('0' + digit)));
}

}  // namespace

FpResult CLumoFP::ProgramPaymentName(unsigned payment, const char* name) {
  if (!IsPayment(payment)) return FP_ERR_INPUT;
  RequestData d;
  d.Format("%u;", payment).Field(name, kPaymentNameWidth);
  return SendWait(*this, 'D', d);
}

// The rate follows the name as ";%10.5f", 1.5 giving "   1.50000"; unlike VAT rates it is not
// range-checked.
FpResult CLumoFP::ProgramPaymentNameRate(unsigned payment, const char* name, double rate) {
  if (!IsPayment(payment)) return FP_ERR_INPUT;
  RequestData d;
  d.Format("%u;", payment).Field(name, kPaymentNameWidth).Format(";%10.5f", rate);
  return SendWait(*this, 'D', d);
}

FpResult CLumoFP::SetClock(unsigned day, unsigned month, unsigned year, unsigned hour,
                           unsigned minute, unsigned second) {
  // The day is checked only against 1 to 31, not against the month, and the year is given as two
  // digits.
  if (day < 1 || day > 31 || month < 1 || month > 12 || year > 99 || hour > 23 ||
      minute > 59 || second > 59)
    return FP_ERR_INPUT;
  RequestData d;
  // 5-1-24 9:07:00 goes out as "05-01-24 09:07:00".
  d.Format("%02u-%02u-%02u %02u:%02u:%02u", day, month, year, hour, minute, second);
  return SendWait(*this, 'H', d);
}

FpResult CLumoFP::ProgramTextLine(unsigned line, const char* text) {
  if (text == nullptr || strnlen(text, kMaxTextLine + 1) > kMaxTextLine) return FP_ERR_INPUT;
  RequestData d;
  // The line number is sent as the single character '0' + line, with no range check.
  d.Char(static_cast<char>('0' + line)).Char(';').Text(text);
  return SendWait(*this, 'I', d);
}

FpResult CLumoFP::ProgramOperator(unsigned op, const char* name, const char* password) {
  if (!IsOperator9(op)) return FP_ERR_INPUT;
  RequestData d;
  d.Format("%u;", op).Field(name, kOperatorNameWidth).Char(';').Field(password, kPasswordWidth);
  return SendWait(*this, 'J', d);
}

FpResult CLumoFP::Command40(const char* code1, const char* code2, const char* code3,
                            const char* code4) {
  if (code1 == nullptr || code2 == nullptr) return FP_ERR_INPUT;
  RequestData d;
  d.Field(code1, kCodeWidth).Char(';').Field(code2, kCodeWidth);
  // Variant 1 takes two codes and closes with ';', ignoring code3 and code4; other variants need
  // all four.
  if (m_protocolVariant == 1) {
    d.Char(';');
  } else {
    // Returning here sends nothing, although d already holds the first two codes.
    if (code3 == nullptr || code4 == nullptr) return FP_ERR_INPUT;
    d.Char(';').Field(code3, kCodeWidth).Char(';').Field(code4, kCodeWidth);
  }
  return SendWait(*this, 0x40, d);
}

FpResult CLumoFP::Command41Mode1(const char* code, const char* text1, const char* text2) {
  if (code == nullptr || text1 == nullptr) return FP_ERR_INPUT;
  RequestData d;
  // ";1;" marks mode 1; Command41Mode2 sends ";2" after the code and no text.
  d.Field(code, kCodeWidth).Text(";1;");
  if (m_protocolVariant == 1) {
    if (text2 == nullptr) return FP_ERR_INPUT;
    d.Field(text1, kCommand41Text15).Char(';').Field(text2, kCommand41Text12).Char(';');
  } else {
    d.Field(text1, kCommand41Text13);
  }
  return SendWait(*this, 'A', d);
}

FpResult CLumoFP::Command41Mode2(const char* code) {
  if (code == nullptr) return FP_ERR_INPUT;
  return SendWait(*this, 'A', RequestData().Field(code, kCodeWidth).Text(";2"));
}

FpResult CLumoFP::ProgramVatRates(const char* code, double r1, double r2, double r3,
                                  double r4) {
  if (code == nullptr) return FP_ERR_INPUT;
  if (!RateFits(r1) || !RateFits(r2) || !RateFits(r3) || !RateFits(r4)) return FP_ERR_INPUT;
  const double rates[] = {r1, r2, r3, r4};
  // All four rates are checked above, yet outside variant 1 r4 is not sent; rates 20, 9 and 0
  // follow the code as ";20.00%;9.00%;0.00%".
  const int sent = m_protocolVariant == 1 ? 4 : 3;
  RequestData d;
  d.Field(code, kCodeWidth);
  for (int i = 0; i < sent; ++i) Rate(d.Char(';'), rates[i]);
  return SendWait(*this, 'B', d);
}

// rates8 must hold eight doubles.
FpResult CLumoFP::ProgramVatRates8(const char* code, const double* rates8) {
  if (code == nullptr || rates8 == nullptr) return FP_ERR_INPUT;
  for (int i = 0; i < kCheckedRates8; ++i)
    if (!RateFits(rates8[i])) return FP_ERR_INPUT;
  RequestData d;
  d.Field(code, kCodeWidth);
  for (int i = 0; i < kVatRates8; ++i) Rate(d.Char(';'), rates8[i]);
  return SendWait(*this, 'B', d);
}

FpResult CLumoFP::Command43(const char* code, unsigned digit) {
  if (code == nullptr || digit > 9) return FP_ERR_INPUT;
  // The digit follows the code after ';'.
  return SendWait(*this, 'C', RequestData().Field(code, kCodeWidth).Format(";%u", digit));
}

FpResult CLumoFP::ProgramDepartment(unsigned department, const char* name, uint8_t vatGroup) {
  if (department > kMaxDepartment) return FP_ERR_INPUT;
  RequestData d;
  // The department goes out as two digits and ';', 5 as "05;".
  d.Format("%02u;", department).Field(name, kDepartmentNameWidth).Char(';').Char(VatChar(vatGroup));
  return SendWait(*this, 'G', d);
}

// Sends the same 'G' command as ProgramDepartment, with a code and a table instead of a department
// number.
FpResult CLumoFP::Command47Table(const char* code, const char* table64) {
  if (table64 == nullptr) return FP_ERR_INPUT;
  if (code != nullptr && strnlen(code, kCodeWidth + 1) > static_cast<size_t>(kCodeWidth))
    return FP_ERR_INPUT;
  // Each entry's fourth byte must be '\0', so at most three characters go out per entry, each
  // followed by ';'; this is the form ReadCommand67Table produces.
  for (int i = 0; i < kTableEntries; ++i)
    if (table64[kTableEntrySize * i + kTableEntrySize - 1] != '\0') return FP_ERR_INPUT;
  RequestData d;
  d.Field(code, kCodeWidth).Char(';');
  for (int i = 0; i < kTableEntries; ++i) d.Text(table64 + kTableEntrySize * i).Char(';');
  return SendWait(*this, 'G', d);
}

FpResult CLumoFP::SetInvoiceRange(const char* start, const char* end) {
  char first[kInvoiceNumberWidth + 1];
  char last[kInvoiceNumberWidth + 1];
  CopyField(first, start, kInvoiceNumberWidth);
  CopyField(last, end, kInvoiceNumberWidth);
  // %10s pads each number on the left with blanks to ten characters, "99" giving "        99".
  return SendWait(*this, 'P', RequestData().Format("%10s;%10s", first, last));
}

FpResult CLumoFP::Command57(unsigned mode, const char* code) {
  RequestData d;
  d.Format("%u", mode);
  // Only mode 2 carries a code; in any other mode code is not sent.
  if (mode == 2) d.Char(';').Field(code, kCodeWidth);
  return SendWait(*this, 'W', d);
}

// Command23Query sends '?' on the same command instead of a digit.
FpResult CLumoFP::Command23(unsigned digit) { return SendDigit(*this, '#', digit); }

FpResult CLumoFP::Command6CDigit(unsigned digit) { return SendDigit(*this, 'l', digit); }

FpResult CLumoFP::Command51Switch(unsigned on) {
  if (on > 1) return FP_ERR_INPUT;
  // 1 sends 'E' and 0 sends 'D'.
  return SendWait(*this, 'Q', RequestData().Char(on ? 'E' : 'D'));
}

FpResult CLumoFP::Command51Text(const char* text) {
  if (text == nullptr || text[0] == '\0' || strnlen(text, kMaxCommand51Text + 1) > kMaxCommand51Text)
    return FP_ERR_INPUT;
  // Texts of 1 to 65 characters go out after "F;"; an empty text is refused.
  return SendWait(*this, 'Q', RequestData().Text("F;").Text(text));
}

FpResult CLumoFP::Command51Entry(const char* text, uint8_t selector) {
  if (text == nullptr || text[0] == '\0') return FP_ERR_INPUT;
  const size_t len = strnlen(text, kMaxCommand51Entry + 1);
  if (len > kMaxCommand51Entry) return FP_ERR_INPUT;
  RequestData d;
  // The length travels as two digits before the text, so "ABC" gives "P;", the selector character,
  // then ";03;ABC"; the 56-character limit keeps it within two digits.
  d.Text("P;").Char(VatChar(selector)).Format(";%02u;", static_cast<unsigned>(len)).Text(text);
  return SendWait(*this, 'Q', d);
}
