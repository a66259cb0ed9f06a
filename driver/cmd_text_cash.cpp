// Free text, duplicate, cash in and out, customer display, plain commands.
#include <cstring>

#include "cmd_request.h"
#include "fields.h"
#include "lumo_fp.h"

namespace {

constexpr int kPasswordWidth = 4;
constexpr int kDisplayLineWidth = 20;
constexpr int kDisplayWidth = 40;
// Cash amounts outside these bounds, or NaN, are refused with 257 before any request is built.
constexpr double kCashLow = -999999999;
constexpr double kCashHigh = 9999999999.0;
constexpr unsigned kMaxCashCode = 127;

FpResult SendText(CLumoFP& fp, uint8_t cmd, const char* text, int width) {
  return SendWait(fp, cmd, RequestData().Field(text, width));
}

}  // namespace

FpResult CLumoFP::PrintFreeText(const char* text, int alignment) {
  // The text width must fit one request, since cut holds at most kMaxRequestData characters and
  // its terminator.
  const int width = m_textWidth;
  if (width < 0 || static_cast<size_t>(width) > kMaxRequestData) return FP_ERR_INPUT;
  char cut[kMaxRequestData + 1];
  // A null text comes back as width blanks, so it takes the whole-text branch.
  CopyField(cut, text, width);
  const int len = static_cast<int>(strlen(cut));
  RequestData d;
  // CopyField cuts at width, so len can only equal width here and no padding is needed.
  if (len >= width) {
    d.Text(cut);
  } else if (alignment == 1) {
    // Alignment 1 right-aligns by padding on the left; 2 centres, and any other value left-aligns.
    d.Format("%*s", width, cut);
  } else if (alignment == 2) {
    // The odd blank goes after the text: width 32 and len 7 give 12 blanks before and 13 after.
    int before = (width - len) / 2;
    d.Field(nullptr, before).Text(cut).Field(nullptr, width - len - before);
  } else {
    d.Format("%-*s", width, cut);
  }
  return SendWait(*this, '7', d);
}

FpResult CLumoFP::PrintLastDuplicate() { return SendWait(*this, ':'); }

FpResult CLumoFP::CashInOut(uint8_t op, const char* password, unsigned type, double amount,
                            const char* text) {
  if (!IsOperator9(op) || type > 9 || !InRange(amount, kCashLow, kCashHigh)) return FP_ERR_INPUT;
  RequestData d;
  // The request is the operator digit, the password cut or blank-padded to four, the type and the
  // amount with two decimals, all ';'-separated. An amount too long for a number field overflows
  // the request.
  d.Format("%u;", op).Field(password, kPasswordWidth).Format(";%u;", type).Number(2, amount);
  if (text != nullptr && text[0] != '\0') {
    // A longer text goes whole; one beyond the request is refused.
    int width = m_lineWidth - 4 > 0 ? m_lineWidth - 4 : 0;
    d.Text(";@").Format("%-*s", width, text);
  }
  return SendWait(*this, ';', d);
}

FpResult CLumoFP::CashInOutCoded(uint8_t op, const char* password, unsigned code,
                                 double amount) {
  if (!IsOperator9(op) || code > kMaxCashCode || !InRange(amount, kCashLow, kCashHigh))
    return FP_ERR_INPUT;
  RequestData d;
  d.Format("%u;", op).Field(password, kPasswordWidth).Char(';');
  // The code goes as one byte from 0x80 to 0xFF (code 5 gives 0x85), and the amount has no
  // decimals.
  d.Char(static_cast<char>(0x80 + code)).Char(';').Number(0, amount);
  return SendWait(*this, ';', d);
}

FpResult CLumoFP::SetDisplayLine1(const char* text) {
  return SendText(*this, '%', text, kDisplayLineWidth);
}

FpResult CLumoFP::SetDisplayLine2(const char* text) {
  return SendText(*this, '&', text, kDisplayLineWidth);
}

FpResult CLumoFP::SetDisplayLines(const char* text) {
  // Sets both display lines at once, 40 characters against 20 for one line.
  return SendText(*this, 0x27, text, kDisplayWidth);
}

// These commands carry no request data; each is named by its command byte, so '"' is 0x22.
FpResult CLumoFP::Command22() { return SendWait(*this, '"'); }
FpResult CLumoFP::Command24() { return SendWait(*this, '$'); }
FpResult CLumoFP::Command28() { return SendWait(*this, '('); }
FpResult CLumoFP::Command29() { return SendWait(*this, ')'); }
FpResult CLumoFP::Command2A() { return SendWait(*this, '*'); }
FpResult CLumoFP::Command2B() { return SendWait(*this, '+'); }
FpResult CLumoFP::Command6C() { return SendWait(*this, 'l'); }
