// Records filled by the receipt-state reads of the driver.
#pragma once

#include <cstdint>

// Command 'r': the open (or last) receipt.
struct CurrentReceiptInfo {
  // bit 0: a receipt is open; bits 1..7: the seven yes/no characters of
  // the open-receipt answer, in order (bit 4: the fourth, and so on).
  uint32_t stateFlags;
  uint32_t firstNumber;
  double changeAmount;
  uint8_t changeDigit;
  double vatGroupAmount[8];  // VAT groups '0'..'7'
};

constexpr int kPaymentTypes = 5;
constexpr int kPaymentNameWidth = 10;

// Command 'd': the names of payment types 0..4.
struct PaymentNames {
  char paymentName[kPaymentTypes][12];  // at most 10 characters, terminated
  double paymentRate;                   // -1.0 when the answer has none
};

// Command 'r' read in its short form.
struct ShortReceiptState {
  uint8_t receiptOpen;
  uint8_t shortFlags[4];
  uint32_t stateNumber;
  double amountA;
  double amountB;
};
