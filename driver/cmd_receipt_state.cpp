// Receipt state ('r'), receipt numbers ('q') and payment names ('d').
#include <cstdio>
#include <cstring>

#include "cmd_request.h"
#include "fields.h"
#include "lumo_fp.h"
#include "receipt_state.h"

namespace {

// Where each field of an open-receipt answer goes.
enum Slot : uint8_t {
  kN,                                            // firstNumber
  kA0, kA1, kA2, kA3, kA4, kA5, kA6, kA7,        // vatGroupAmount
  kF,                                            // next yes/no character
  kC,                                            // changeAmount
  kD,                                            // changeDigit
};

constexpr int kMaxLayoutFields = 18;
constexpr int kYesNoFields = 7;

struct Layout {
  int variant;
  int count;
  Slot slots[kMaxLayoutFields];
};

// Tried in this order; the first that converts all its fields wins.
const Layout kOpenReceiptLayouts[] = {
    {0, 18, {kN, kA0, kA1, kA2, kF, kF, kF, kF, kF, kF, kF, kC, kD, kA3, kA4, kA5, kA6, kA7}},
    {0, 16, {kN, kA0, kA1, kA2, kA3, kA4, kF, kF, kF, kF, kF, kF, kF, kC, kD, kA5}},
    {0, 15, {kN, kA0, kA1, kA2, kF, kF, kF, kF, kF, kF, kF, kC, kD, kA3, kA7}},
    {0, 11, {kN, kA0, kA1, kA2, kF, kF, kF, kF, kF, kF, kF}},
    {1, 16, {kN, kA0, kA1, kA2, kA3, kA4, kF, kF, kF, kF, kF, kF, kF, kC, kD, kA5}},
    {1, 12, {kN, kA0, kA1, kA2, kA3, kA4, kF, kF, kF, kF, kF, kF}},
};

// The values of one parse, before they are stored.
struct Fields {
  unsigned number = 0;
  double amount[8] = {};
  char yesNo[kYesNoFields] = {};
  int yesNoCount = 0;
  double change = 0;
  int digit = 0;
};

// Converts the ';'-separated fields of text as formatted input would with
// the layout's format ("%u", "%le", "%1c", "%1d"). Returns the number of
// fields converted before the first that failed.
int ScanFields(const char* text, const Slot* slots, int count, Fields* out) {
  const char* p = text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (*p != ';') return i;
      ++p;
    }
    int used = 0;
    int got = 0;
    switch (slots[i]) {
      case kN:
        got = sscanf(p, "%u%n", &out->number, &used);
        break;
      case kC:
        got = sscanf(p, "%le%n", &out->change, &used);
        break;
      case kD:
        got = sscanf(p, "%1d%n", &out->digit, &used);
        break;
      case kF:
        if (*p != '\0') {
          out->yesNo[out->yesNoCount++] = *p;
          used = 1;
          got = 1;
        }
        break;
      default:
        got = sscanf(p, "%le%n", &out->amount[slots[i] - kA0], &used);
        break;
    }
    if (got != 1) return i;
    p += used;
  }
  return count;
}

uint32_t YesNoBits(const Fields& f) {
  uint32_t bits = 0;
  for (int k = 0; k < f.yesNoCount; ++k)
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
    int got = sscanf(a.at(56), "%le;%1d", &change, &digit);
    if (got != 2 && a.len > 82) {
      change = 0;
      digit = 0;
      sscanf(a.at(80), "%le;%1d", &change, &digit);
    }
    info->changeAmount = change;
    info->changeDigit = static_cast<uint8_t>(digit);
    return FP_OK;
  }

  info->stateFlags = 1;
  for (const Layout& layout : kOpenReceiptLayouts) {
    if (layout.variant != m_protocolVariant) continue;
    Fields f;
    if (ScanFields(a.at(2), layout.slots, layout.count, &f) != layout.count) continue;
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
  // The first layout of each variant's table without change and digit.
  const Layout& layout = kOpenReceiptLayouts[m_protocolVariant == 1 ? 5 : 3];
  Fields f;
  int got = ScanFields(a.at(2), layout.slots, layout.count, &f);
  double* amounts[5] = {amount1, amount2, amount3, amount4, amount5};
  for (int i = 0; i < got; ++i) {
    Slot s = layout.slots[i];
    if (s == kN) {
      if (number) *number = f.number;
    } else if (s >= kA0 && s <= kA4) {
      if (amounts[s - kA0]) *amounts[s - kA0] = f.amount[s - kA0];
    }
  }
  if (got != layout.count) return FP_ERR_ANSWER_CONTENT;
  if (flags) *flags |= static_cast<int>(YesNoBits(f));
  return FP_OK;
}

FpResult CLumoFP::ReadReceiptStateShort(ShortReceiptState* state) {
  if (state == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'r', &a);
  memset(state, 0, sizeof *state);
  if (r != FP_OK) return r;
  if (a.len < 18) return FP_OK;
  if (a.text()[0] == '1') {
    state->receiptOpen = 1;
    for (int i = 0; i < 4; ++i) state->shortFlags[i] = a.bytes[2 + 2 * i] == '1';
    int got = sscanf(a.at(10), "%u;%le;%le", &state->stateNumber, &state->amountA,
                     &state->amountB);
    return got == 3 ? FP_OK : FP_ERR_ANSWER_CONTENT;
  }
  return sscanf(a.at(26), "%le", &state->amountB) == 1 ? FP_OK : FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadReceiptNumbers(unsigned* first, unsigned* second) {
  if (first == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'q', &a);
  if (r != FP_OK) return r;
  unsigned n1 = 0, n2 = 0;
  int got = sscanf(a.text(), "%u;%u", &n1, &n2);
  if (got < 1) return FP_ERR_ANSWER_CONTENT;
  *first = n1;
  if (second) *second = got == 2 ? n2 : 0;
  return FP_OK;
}

FpResult CLumoFP::ReadPaymentNames(PaymentNames* names) {
  if (names == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'd', &a);
  if (r != FP_OK) return r;
  for (int i = 0; i < kPaymentTypes; ++i) {
    char* name = names->paymentName[i];
    CopyField(name, a.at(static_cast<size_t>(11 * i)), kPaymentNameWidth);
    TrimField(name, " \r\n\t:");
  }
  if (a.len <= 55) {
    names->paymentRate = -1.0;
    return FP_OK;
  }
  return sscanf(a.at(55), "%le", &names->paymentRate) == 1 ? FP_OK : FP_ERR_ANSWER_CONTENT;
}
