// Reports: daily, items, departments, operator, by blocks and by dates.
#include "cmd_request.h"
#include "lumo_fp.h"

namespace {

constexpr unsigned kMaxBlock = 9999;
constexpr unsigned kMaxTwoDigits = 99;
constexpr unsigned kMaxReportENumber = 9999;

char ZeroingByte(bool zeroing) { return zeroing ? 'Z' : 'X'; }

// Printing a report keeps the printer busy; wait for it when asked to.
FpResult SendReport(CLumoFP& fp, uint8_t cmd, const RequestData& d) {
  FpResult r = SendWait(fp, cmd, d);
  if (r == FP_OK && fp.m_reportWait != 0) return fp.WaitAfterReport(fp.m_serial, fp.m_reportWait);
  return r;
}

}  // namespace

FpResult CLumoFP::PrintDailyReport(bool zeroing, bool useCode7F) {
  return SendReport(*this, useCode7F ? 0x7F : '|', RequestData().Char(ZeroingByte(zeroing)));
}

FpResult CLumoFP::PrintItemReport(bool zeroing) {
  return SendReport(*this, '~', RequestData().Char(ZeroingByte(zeroing)));
}

FpResult CLumoFP::PrintDepartmentReport(bool zeroing) {
  return SendReport(*this, 'v', RequestData().Char(ZeroingByte(zeroing)));
}

FpResult CLumoFP::PrintOperatorReport(bool zeroing, unsigned op) {
  if (op > 9) return FP_ERR_INPUT;
  return SendReport(*this, '}',
                    RequestData().Char(ZeroingByte(zeroing)).Char(';').Char(OperatorDigit(op)));
}

FpResult CLumoFP::PrintReportByBlocks(bool detailed, unsigned firstBlock, unsigned lastBlock) {
  if (firstBlock > kMaxBlock || lastBlock > kMaxBlock) return FP_ERR_INPUT;
  return SendReport(*this, detailed ? 'x' : 'y',
                    RequestData().Format("%04u;%04u", firstBlock, lastBlock));
}

// The data is two dates of three two-digit fields: a year of 2000 or later
// is taken as its last two digits; anything else that needs more is refused.
FpResult CLumoFP::PrintReportByDates(bool detailed, uint16_t day1, uint16_t month1,
                                     uint16_t year1, uint16_t day2, uint16_t month2,
                                     uint16_t year2) {
  unsigned dates[6] = {day1, month1, year1, day2, month2, year2};
  for (int i = 0; i < 6; ++i) {
    bool isYear = i == 2 || i == 5;
    if (isYear && dates[i] >= 2000) dates[i] %= 100;
    if (dates[i] > kMaxTwoDigits) return FP_ERR_INPUT;
  }
  return SendReport(*this, detailed ? 'z' : '{',
                    RequestData().Format("%02u%02u%02u;%02u%02u%02u", dates[0], dates[1],
                                         dates[2], dates[3], dates[4], dates[5]));
}

FpResult CLumoFP::PrintReportE(unsigned number) {
  if (m_protocolVariant != 1) return SendReport(*this, '|', RequestData().Char('E'));
  if (number > kMaxReportENumber) return FP_ERR_INPUT;
  return SendReport(*this, '|', RequestData().Format("E%04u", number));
}

FpResult CLumoFP::PrintReportW() { return SendReport(*this, 'w', RequestData()); }
