// Bringing the printer back to "no receipt open" after an interrupted run.
#include <cmath>
#include <cstring>

#include "cmd_request.h"
#include "lumo_fp.h"
#include "receipt_state.h"

namespace {

// Third status byte: which receipt is open.
constexpr int kStatusReceiptByte = 2;
constexpr uint8_t kNonFiscalOpen = 0x01;
constexpr uint8_t kFiscalOpen = 0x02;
// stateFlags bits 4 and 5: a payment has begun.
constexpr uint32_t kPaymentStarted = 0x10 | 0x20;
constexpr int kVatGroups = 8;
// Below half a cent nothing is due.
constexpr double kNothingDue = 0.005;

}  // namespace

FpResult CLumoFP::CancelOpenReceipt(int payInstead) {
  uint8_t status[kAnswerBufferSize] = {};
  uint8_t count = 0;
  FpResult r = ReadStatusBytes(status, &count);
  if (r != FP_OK) return r;
  const uint8_t s = count > kStatusReceiptByte ? status[kStatusReceiptByte] : 0;

  if (s & kNonFiscalOpen) {
    r = CloseNonFiscalReceipt();
    if (!(s & kFiscalOpen)) return r;
  }
  if (!(s & (kNonFiscalOpen | kFiscalOpen))) return FP_OK;

  double subtotal = 0;
  r = payInstead ? EndFiscalReceipt() : CancelFiscalReceipt();
  if (r == FP_OK) return FP_OK;

  if (payInstead == 0) {
    CurrentReceiptInfo info;
    r = ReadCurrentReceiptInfo(&info);
    if (r != FP_OK) return r;
    if (info.stateFlags & kPaymentStarted) MakeShortPayment(0, false, -1.0);
    for (int g = 0; g < kVatGroups; ++g) {
      if (info.vatGroupAmount[g] == 0) continue;
      r = SellFreeItemPlain("(void)", static_cast<uint8_t>(g), -info.vatGroupAmount[g], 1, 0);
      if (r != FP_OK) return r;
    }
    // Paying the rest must never turn a cancel into a sale: close only a
    // receipt that the voids brought to zero.
    r = MakeSubtotal(&subtotal, 0, 255, 0);
    if (r != FP_OK) return r;
    if (std::fabs(subtotal) >= kNothingDue || std::isnan(subtotal)) return FP_ERR_CANNOT_COMPLETE;
    subtotal = 0;
  } else {
    r = MakeSubtotal(&subtotal, 0, 255, 0);
    if (r != FP_OK) return r;
  }

  if (subtotal == 0) {
    if (MakePayment(0, false, 1, m_minPayment, true) != FP_OK) {
      r = MakeShortPayment(0, false, m_minPayment);
      if (r != FP_OK) return r;
    }
  } else {
    r = MakeShortPayment(0, false, subtotal);
    if (r != FP_OK) return r;
  }
  return CloseFiscalReceipt();
}
