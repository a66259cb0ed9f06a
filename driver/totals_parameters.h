// Records filled by the totals and parameter reads of the driver.
#pragma once

#include <cstdint>

// Command 'n' selector 1 in its long form: count0; count1; amount1; ...
// count5; amount5 on the wire.
struct TotalsRecord {
  uint32_t count[6];
  double amount[5];  // amount[0] is amount1
};

// layoutFlags: which answer the record came from, and its extra flags.
constexpr uint32_t kParamSevenFlags = 0x8000;  // seven flags (also set for nine)
constexpr uint32_t kParamNineFlags = 0x4000;

// Command 'e': the number and the flags (0 off, anything else on).
struct ParameterRecord {
  uint16_t number;  // 0..9999
  uint32_t flag1, flag2, flag3, flag4, flag5;
  // With kParamSevenFlags: bit 0 flag 6, bit 1 flag 7, bits 2 and 3 flags
  // 8 and 9 (with kParamNineFlags). Without: flag 6 of a six-flag answer.
  uint32_t layoutFlags;
};
