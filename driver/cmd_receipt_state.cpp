// Receipt state ('r'), receipt numbers ('q') and payment names ('d').
#include <cstring>

#include "answer_layout.h"
#include "cmd_request.h"
#include "fields.h"
#include "lumo_fp.h"
#include "receipt_state.h"

namespace {

// Where each field of an open-receipt answer goes.
enum Slot : uint8_t {
  kN,                                            // firstNumber
  kA0, kA1, kA2, kA3, kA4, kA5, kA6, kA7,        // vatGroupAmount
  kF0, kF1, kF2, kF3, kF4, kF5, kF6,             // the yes/no characters
  kC,                                            // changeAmount
  kD,                                            // changeDigit
  kSlotCount,
};

constexpr int kYesNoFields = 7;

constexpr uint8_t kSlots18[] = {kN,  kA0, kA1, kA2, kF0, kF1, kF2, kF3, kF4,
                                kF5, kF6, kC,  kD,  kA3, kA4, kA5, kA6, kA7};
constexpr uint8_t kSlots16[] = {kN,  kA0, kA1, kA2, kA3, kA4, kF0, kF1,
                                kF2, kF3, kF4, kF5, kF6, kC,  kD,  kA5};
constexpr uint8_t kSlots15[] = {kN,  kA0, kA1, kA2, kF0, kF1, kF2, kF3,
                                kF4, kF5, kF6, kC,  kD,  kA3, kA7};
constexpr uint8_t kSlots11[] = {kN, kA0, kA1, kA2, kF0, kF1, kF2, kF3, kF4, kF5, kF6};
constexpr uint8_t kSlots12[] = {kN, kA0, kA1, kA2, kA3, kA4, kF0, kF1, kF2, kF3, kF4, kF5};

struct OpenReceiptLayout {
  int variant;
  Layout layout;
};

// An open receipt answers "1;" and then one of these (from byte 2).
// Tried in this order; the first that converts all its fields wins.
const OpenReceiptLayout kOpenReceiptLayouts[] = {
    {0, {2, "%u;%le;%le;%le;%1c;%1c;%1c;%1c;%1c;%1c;%1c;%le;%1d;%le;%le;%le;%le;%le", kSlots18}},
    {0, {2, "%u;%le;%le;%le;%le;%le;%1c;%1c;%1c;%1c;%1c;%1c;%1c;%le;%1d;%le", kSlots16}},
    {0, {2, "%u;%le;%le;%le;%1c;%1c;%1c;%1c;%1c;%1c;%1c;%le;%1d;%le;%le", kSlots15}},
    {0, {2, "%u;%le;%le;%le;%1c;%1c;%1c;%1c;%1c;%1c;%1c", kSlots11}},
    {1, {2, "%u;%le;%le;%le;%le;%le;%1c;%1c;%1c;%1c;%1c;%1c;%1c;%le;%1d;%le", kSlots16}},
    {1, {2, "%u;%le;%le;%le;%le;%le;%1c;%1c;%1c;%1c;%1c;%1c", kSlots12}},
};

// The last receipt's change, when none is open. Sample answer:
//   0;0000012;0000010.00;0000000.00;0000000.00;0000000.00;0;5.00;0;
//   0         1         2         3         4         5         6
//   0123456789012345678901234567890123456789012345678901234567890123
// Printers with longer group fields put it at byte 80 of an answer of more
// than 82 bytes.
const Layout kClosedChange = {56, "%le;%1d"};
const Layout kClosedChangeLong = {80, "%le;%1d"};
constexpr size_t kLongClosedAnswer = 82;

// The values of one parse, before they are stored.
struct Fields {
  unsigned number = 0;
  double amount[8] = {};
  char yesNo[kYesNoFields] = {};
  double change = 0;
  int digit = 0;

  // Targets in slot order; outputs given replace the fields' own.
  void Targets(FieldTarget* t) {
    t[kN] = &number;
    for (int i = 0; i < 8; ++i) t[kA0 + i] = &amount[i];
    for (int i = 0; i < kYesNoFields; ++i) t[kF0 + i] = &yesNo[i];
    t[kC] = &change;
    t[kD] = &digit;
  }
};

uint32_t YesNoBits(const Fields& f) {
  uint32_t bits = 0;
  for (int k = 0; k < kYesNoFields; ++k)
    if (f.yesNo[k] == '1') bits |= 1u << (k + 1);
  return bits;
}

}  // namespace

FpResult CLumoFP::ReadCurrentReceiptInfo(CurrentReceiptInfo* info) {
  if (info == nullptr) return FP_ERR_INPUT;
  memset(info, 0, sizeof *info);
  Answer a;
  FpResult r = SendRead(*this, 'r', &a);
  if (r != FP_OK) return r;

  if (a.text()[0] == '0') {
    double change = 0;
    int digit = 0;
    const FieldTarget t[] = {&change, &digit};
    if (!ReadsAll(a, kClosedChange, t) && a.len > kLongClosedAnswer) {
      change = 0;
      digit = 0;
      ScanLayout(a, kClosedChangeLong, t);
    }
    info->changeAmount = change;
    info->changeDigit = static_cast<uint8_t>(digit);
    return FP_OK;
  }

  info->stateFlags = 1;
  for (const OpenReceiptLayout& row : kOpenReceiptLayouts) {
    if (row.variant != m_protocolVariant) continue;
    Fields f;
    FieldTarget t[kSlotCount];
    f.Targets(t);
    if (!ReadsAll(a, row.layout, t)) continue;
    info->firstNumber = f.number;
    memcpy(info->vatGroupAmount, f.amount, sizeof f.amount);
    info->changeAmount = f.change;
    info->changeDigit = static_cast<uint8_t>(f.digit);
    info->stateFlags |= YesNoBits(f);
    return FP_OK;
  }
  return FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadReceiptState(int* flags, unsigned* number, double* amount1,
                                   double* amount2, double* amount3, double* amount4,
                                   double* amount5) {
  if (m_protocolVariant == 1 && (amount4 == nullptr || amount5 == nullptr)) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'r', &a);
  if (r != FP_OK) return r;
  if (a.text()[0] == '0') {
    if (flags) *flags = 0;
    return FP_OK;
  }
  if (flags) *flags = 1;
  // The first layout of each variant's table without change and digit;
  // the number and amounts go straight to the outputs, as they are read.
  const Layout& layout = kOpenReceiptLayouts[m_protocolVariant == 1 ? 5 : 3].layout;
  Fields f;
  FieldTarget t[kSlotCount];
  f.Targets(t);
  t[kN] = number;
  double* amounts[5] = {amount1, amount2, amount3, amount4, amount5};
  for (int i = 0; i < 5; ++i) t[kA0 + i] = amounts[i];
  if (!ReadsAll(a, layout, t)) return FP_ERR_ANSWER_CONTENT;
  if (flags) *flags |= static_cast<int>(YesNoBits(f));
  return FP_OK;
}

// The short form of 'r'. Open receipt, four flags and then the fields:
//   1;1;0;1;0;17;2.50;3.50
//   0         1         2
//   012345678901234567890123
// Closed, only the second amount counts:
//   0;0000012;0000010.00;0.00;12.75
//   0         1         2         3
//   0123456789012345678901234567890
const Layout kShortOpen = {10, "%u;%le;%le"};
const Layout kShortClosed = {26, "%le"};
constexpr int kShortFlags = 4;
constexpr uint8_t kShortMinimum = 18;

FpResult CLumoFP::ReadReceiptStateShort(ShortReceiptState* state) {
  if (state == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'r', &a);
  memset(state, 0, sizeof *state);
  if (r != FP_OK) return r;
  if (a.len < kShortMinimum) return FP_OK;
  if (a.text()[0] == '1') {
    state->receiptOpen = 1;
    for (int i = 0; i < kShortFlags; ++i) state->shortFlags[i] = a.bytes[2 + 2 * i] == '1';
    const FieldTarget t[] = {&state->stateNumber, &state->amountA, &state->amountB};
    return ReadsAll(a, kShortOpen, t) ? FP_OK : FP_ERR_ANSWER_CONTENT;
  }
  const FieldTarget t[] = {&state->amountB};
  return ReadsAll(a, kShortClosed, t) ? FP_OK : FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadReceiptNumbers(unsigned* first, unsigned* second) {
  if (first == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'q', &a);
  if (r != FP_OK) return r;
  unsigned n1 = 0, n2 = 0;
  const FieldTarget t[] = {&n1, &n2};
  int got = ScanLayout(a, {0, "%u;%u"}, t);
  if (got < 1) return FP_ERR_ANSWER_CONTENT;
  *first = n1;
  if (second) *second = got == 2 ? n2 : 0;
  return FP_OK;
}

// Five names of ten characters, each with its ';', then the rate:
//   Cash      ;Card      ;Cheque    ;Voucher   ;Other     ;1.95583
//   0         1         2         3         4         5         6
//   0123456789012345678901234567890123456789012345678901234567890123
constexpr size_t kPaymentNameStep = kPaymentNameWidth + 1;
const Layout kPaymentRate = {kPaymentTypes * kPaymentNameStep, "%le"};

FpResult CLumoFP::ReadPaymentNames(PaymentNames* names) {
  if (names == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'd', &a);
  if (r != FP_OK) return r;
  for (int i = 0; i < kPaymentTypes; ++i) {
    char* name = names->paymentName[i];
    CopyField(name, a.at(kPaymentNameStep * static_cast<size_t>(i)), kPaymentNameWidth);
    TrimField(name, " \r\n\t:");
  }
  if (a.len <= kPaymentRate.offset) {
    names->paymentRate = -1.0;
    return FP_OK;
  }
  const FieldTarget t[] = {&names->paymentRate};
  return ReadsAll(a, kPaymentRate, t) ? FP_OK : FP_ERR_ANSWER_CONTENT;
}
