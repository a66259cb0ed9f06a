// Totals and registers: 'm' registers, 'n' totals by selector and 'o' the
// same totals for one operator, each a fixed list of ';'-separated numbers.
#include <initializer_list>

#include "answer_layout.h"
#include "cmd_request.h"
#include "lumo_fp.h"
#include "totals_parameters.h"

namespace {

// The answer formats, by what they give. A pair is a count and its amount.
const char kTwoAmounts[] = "%le;%le";
const char kThreeAmounts[] = "%le;%le;%le";
const char kFourAmounts[] = "%le;%le;%le;%le";
const char kFiveAmounts[] = "%le;%le;%le;%le;%le";
const char kEightAmounts[] = "%le;%le;%le;%le;%le;%le;%le;%le";
// A leading count, then three count and amount pairs, as ReadTotals1 and ReadOperatorTotals1 take
// them.
const char kCountAndThreePairs[] = "%u;%u;%le;%u;%le;%u;%le";
const char kCountAndFivePairs[] = "%u;%u;%le;%u;%le;%u;%le;%u;%le;%u;%le";
const char kFiveAmountsAndCount[] = "%le;%le;%le;%le;%le;%u";
// Three counts, then day, month, year, hour and minute in that order.
const char kThreeCountsAndDate[] = "%u;%u;%u;%u-%u-%u %u:%u";
const char kCountAndDate[] = "%u;%u-%u-%u %u:%u";

// 'm' answers from byte 0; 'n' answers skip two bytes, 'o' answers four
// (the selector and operator echoed), e.g. "4;3;1.00;2.00;...".
constexpr uint8_t kTotalsOffset = 2;
constexpr uint8_t kOperatorOffset = 4;

// Each layout pairs the answer offset with its format; callers pass targets in the format's field
// order.
const Layout kRegisters2 = {0, kTwoAmounts};
const Layout kRegisters3 = {0, kThreeAmounts};
const Layout kRegisters5 = {0, kFiveAmounts};
// Variant 0 printers answer eight, five or four registers.
const Layout kRegisters8[] = {{0, kEightAmounts}, {0, kFiveAmounts}, {0, kFourAmounts}};
// The 'n' layouts: ReadTotals0, 4 and 6 share the five amounts, and 2 and 3 add a count.
const Layout kTotalsAmounts = {kTotalsOffset, kFiveAmounts};
const Layout kTotalsAmountsCount = {kTotalsOffset, kFiveAmountsAndCount};
const Layout kTotalsPairs = {kTotalsOffset, kCountAndThreePairs};
const Layout kTotalsPairsLong = {kTotalsOffset, kCountAndFivePairs};
const Layout kTotalsDate = {kTotalsOffset, kThreeCountsAndDate};
const Layout kOperatorAmounts = {kOperatorOffset, kFiveAmounts};
const Layout kOperatorAmountsCount = {kOperatorOffset, kFiveAmountsAndCount};
const Layout kOperatorPairs = {kOperatorOffset, kCountAndThreePairs};
const Layout kOperatorDate = {kOperatorOffset, kCountAndDate};

// Bounds the selector of ReadOperatorTotalsAmountsCount only.
constexpr unsigned kMaxSelector = 9;

// True when every output pointer is non-null, and also for an empty list. It is checked before
// sending, so a missing output costs no printer command.
bool AllGiven(std::initializer_list<const void*> outputs) {
  for (const void* p : outputs)
    if (p == nullptr) return false;
  return true;
}

// Builds the request "<selector>;<operator digit>": selector '4' and operator 7 give "4;7".
// Callers check that the operator is 1..9 first, so the digit is '1'..'9'.
RequestData OperatorData(char selector, unsigned op) {
  RequestData d;
  d.Char(selector).Char(';').Char(OperatorDigit(op));
  return d;
}

// Shared by operator totals 4 and 6: the request goes on 'o', and the answer is read after four
// echoed bytes into five amounts.
FpResult OperatorAmounts(CLumoFP& fp, char selector, unsigned op, double* a1, double* a2,
                         double* a3, double* a4, double* a5) {
  if (!IsOperator9(op) || !AllGiven({a1, a2, a3, a4, a5})) return FP_ERR_INPUT;
  const FieldTarget t[] = {a1, a2, a3, a4, a5};
  return SendReadLayout(fp, 'o', OperatorData(selector, op), kOperatorAmounts, t);
}

}  // namespace

FpResult CLumoFP::ReadRegisters(double* a1, double* a2, double* a3, double* a4, double* a5) {
  // Variant 1 answers five registers and other variants three, so a4 and a5 may be null except for
  // variant 1.
  const bool five = m_protocolVariant == 1;
  if (!AllGiven({a1, a2, a3}) || (five && !AllGiven({a4, a5}))) return FP_ERR_INPUT;
  const FieldTarget t[] = {a1, a2, a3, a4, a5};
  return SendReadLayout(*this, 'm', RequestData(), five ? kRegisters5 : kRegisters3, t);
}

// amounts8 must hold eight doubles. One 'm' answer is read once and matched against the layouts in
// turn.
FpResult CLumoFP::ReadRegisters8(double* amounts8) {
  if (amounts8 == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'm', &a);
  if (r != FP_OK) return r;
  double* v = amounts8;
  const FieldTarget t[] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]};
  // Variant 1 answers only five registers, so only that layout is tried.
  if (m_protocolVariant == 1) return ReadsAll(a, kRegisters5, t) ? FP_OK : FP_ERR_ANSWER_CONTENT;
  // Each attempt writes the same array: what a longer one read stays.
  for (const Layout& layout : kRegisters8)
    if (ReadsAll(a, layout, t)) return FP_OK;
  // None of the eight-, five- or four-register layouts matched the answer.
  return FP_ERR_ANSWER_CONTENT;
}

// Only the first two register amounts are asked for, read from the start of the answer.
FpResult CLumoFP::ReadRegisters2(double* a1, double* a2) {
  if (!AllGiven({a1, a2})) return FP_ERR_INPUT;
  const FieldTarget t[] = {a1, a2};
  return SendReadLayout(*this, 'm', RequestData(), kRegisters2, t);
}

// Selector '0' of 'n': five amounts read after the two echoed bytes.
FpResult CLumoFP::ReadTotals0(double* a1, double* a2, double* a3, double* a4, double* a5) {
  return ReadTotalsAmounts('0', a1, a2, a3, a4, a5);
}

FpResult CLumoFP::ReadTotals1(unsigned* count0, unsigned* count1, double* amount1,
                              unsigned* count2, double* amount2, unsigned* count3,
                              double* amount3) {
  if (!AllGiven({count0, count1, amount1, count2, amount2, count3, amount3}))
    return FP_ERR_INPUT;
  const FieldTarget t[] = {count0, count1, amount1, count2, amount2, count3, amount3};
  // The request data is the selector '1' alone.
  return SendReadLayout(*this, 'n', RequestData().Char('1'), kTotalsPairs, t);
}

// Only selector 1 is accepted. The leading count goes to count[0], then each of the five pairs
// fills count[i + 1] and amount[i], so count holds six values and amount five.
FpResult CLumoFP::ReadTotals1Extended(unsigned selector, TotalsRecord* record) {
  if (selector != 1 || record == nullptr) return FP_ERR_INPUT;
  uint32_t* c = record->count;
  double* m = record->amount;
  const FieldTarget t[] = {&c[0], &c[1], &m[0], &c[2], &m[1], &c[3],
                           &m[2], &c[4], &m[3], &c[5], &m[4]};
  return SendReadLayout(*this, 'n', RequestData().Char('1'), kTotalsPairsLong, t);
}

FpResult CLumoFP::ReadTotals2(double* a1, double* a2, double* a3, double* a4, double* a5,
                              unsigned* count) {
  return ReadTotalsAmountsCount('2', a1, a2, a3, a4, a5, count);
}

FpResult CLumoFP::ReadTotals3(double* a1, double* a2, double* a3, double* a4, double* a5,
                              unsigned* count) {
  return ReadTotalsAmountsCount('3', a1, a2, a3, a4, a5, count);
}

FpResult CLumoFP::ReadTotals4(double* a1, double* a2, double* a3, double* a4, double* a5) {
  return ReadTotalsAmounts('4', a1, a2, a3, a4, a5);
}

// Selector '5': three counts, then the date and time, each part in its own unsigned.
FpResult CLumoFP::ReadTotals5(unsigned* count1, unsigned* count2, unsigned* count3,
                              unsigned* day, unsigned* month, unsigned* year, unsigned* hour,
                              unsigned* minute) {
  if (!AllGiven({count1, count2, count3, day, month, year, hour, minute})) return FP_ERR_INPUT;
  const FieldTarget t[] = {count1, count2, count3, day, month, year, hour, minute};
  return SendReadLayout(*this, 'n', RequestData().Char('5'), kTotalsDate, t);
}

FpResult CLumoFP::ReadTotals6(double* a1, double* a2, double* a3, double* a4, double* a5) {
  return ReadTotalsAmounts('6', a1, a2, a3, a4, a5);
}

// The selector byte is sent as is, so callers pass characters such as '4'.
FpResult CLumoFP::ReadTotalsAmounts(uint8_t selector, double* a1, double* a2, double* a3,
                                    double* a4, double* a5) {
  if (!AllGiven({a1, a2, a3, a4, a5})) return FP_ERR_INPUT;
  const FieldTarget t[] = {a1, a2, a3, a4, a5};
  return SendReadLayout(*this, 'n', RequestData().Char(static_cast<char>(selector)), kTotalsAmounts,
                    t);
}

// As ReadTotalsAmounts, with a trailing count after the five amounts.
FpResult CLumoFP::ReadTotalsAmountsCount(uint8_t selector, double* a1, double* a2, double* a3,
                                         double* a4, double* a5, unsigned* count) {
  if (!AllGiven({a1, a2, a3, a4, a5, count})) return FP_ERR_INPUT;
  const FieldTarget t[] = {a1, a2, a3, a4, a5, count};
  return SendReadLayout(*this, 'n', RequestData().Char(static_cast<char>(selector)),
                    kTotalsAmountsCount, t);
}

// The request is "1;<op>". The answer is read after the four echoed bytes, in the same count and
// pair order as ReadTotals1.
FpResult CLumoFP::ReadOperatorTotals1(unsigned op, unsigned* count0, unsigned* count1,
                                      double* amount1, unsigned* count2, double* amount2,
                                      unsigned* count3, double* amount3) {
  if (!IsOperator9(op) || !AllGiven({count0, count1, amount1, count2, amount2, count3, amount3}))
    return FP_ERR_INPUT;
  const FieldTarget t[] = {count0, count1, amount1, count2, amount2, count3, amount3};
  return SendReadLayout(*this, 'o', OperatorData('1', op), kOperatorPairs, t);
}

// Selector 2 is a number here; ReadOperatorTotalsAmountsCount turns it into '2'.
FpResult CLumoFP::ReadOperatorTotals2(unsigned op, double* a1, double* a2, double* a3,
                                      double* a4, double* a5, unsigned* count) {
  return ReadOperatorTotalsAmountsCount(2, op, a1, a2, a3, a4, a5, count);
}

FpResult CLumoFP::ReadOperatorTotals3(unsigned op, double* a1, double* a2, double* a3,
                                      double* a4, double* a5, unsigned* count) {
  return ReadOperatorTotalsAmountsCount(3, op, a1, a2, a3, a4, a5, count);
}

FpResult CLumoFP::ReadOperatorTotals4(unsigned op, double* a1, double* a2, double* a3,
                                      double* a4, double* a5) {
  return OperatorAmounts(*this, '4', op, a1, a2, a3, a4, a5);
}

// One count, then day, month, year, hour and minute.
FpResult CLumoFP::ReadOperatorTotals5(unsigned op, unsigned* count, unsigned* day,
                                      unsigned* month, unsigned* year, unsigned* hour,
                                      unsigned* minute) {
  if (!IsOperator9(op) || !AllGiven({count, day, month, year, hour, minute})) return FP_ERR_INPUT;
  const FieldTarget t[] = {count, day, month, year, hour, minute};
  return SendReadLayout(*this, 'o', OperatorData('5', op), kOperatorDate, t);
}

FpResult CLumoFP::ReadOperatorTotals6(unsigned op, double* a1, double* a2, double* a3,
                                      double* a4, double* a5) {
  return OperatorAmounts(*this, '6', op, a1, a2, a3, a4, a5);
}

FpResult CLumoFP::ReadOperatorTotalsAmountsCount(unsigned selector, unsigned op, double* a1,
                                                 double* a2, double* a3, double* a4,
                                                 double* a5, unsigned* count) {
  // Any selector up to 9 passes this check, but only 3 is sent as '3'; every other value is sent
  // as '2'.
  if (selector > kMaxSelector || !IsOperator9(op) || !AllGiven({a1, a2, a3, a4, a5, count}))
    return FP_ERR_INPUT;
  const FieldTarget t[] = {a1, a2, a3, a4, a5, count};
  return SendReadLayout(*this, 'o', OperatorData(selector == 3 ? '3' : '2', op),
                    kOperatorAmountsCount, t);
}
