// Building request data and reading data answers for the command families.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fp_result.h"
#include "lumo_fp.h"

// A data answer (at most kMaxAnswerData bytes) and its terminator; the
// 8-bit length can never index past it.
constexpr size_t kAnswerBufferSize = 256;

// Request data of one command (at most kMaxRequestData bytes, the link's
// limit). Anything that would not fit marks it overflowed; sending an
// overflowed request gives 257.
class RequestData {
 public:
  RequestData() = default;
  RequestData& Char(char c);
  RequestData& Text(const char* s);                 // whole text
  RequestData& Field(const char* s, int width);     // cut to width, blank-padded
  RequestData& Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // A number field; a value that does not fit marks the request overflowed.
  RequestData& Number(int decimals, double value);
  // A number written with printf format fmt (one double); refused like
  // Number when not finite or longer than a number field.
  RequestData& Fixed(const char* fmt, double value);
  bool ok() const { return ok_; }
  const char* data() const { return buf_; }
  size_t size() const { return len_; }

 private:
  char buf_[kMaxRequestData + 1] = {};
  size_t len_ = 0;
  bool ok_ = true;
};

// One data answer, terminated after its last byte.
struct Answer {
  uint8_t bytes[kAnswerBufferSize] = {};
  uint8_t len = 0;
  const char* text() const { return reinterpret_cast<const char*>(bytes); }
  // The answer from pos on; the terminator when pos is past its end.
  const char* at(size_t pos) const { return text() + (pos < len ? pos : len); }
};

// Sends and waits for the status (wait form). 257 for an overflowed request.
FpResult SendWait(CLumoFP& fp, uint8_t cmd, const RequestData& data);
FpResult SendWait(CLumoFP& fp, uint8_t cmd);
// Sends without waiting and reads the data answer (read form). A short
// answer with status 0 leaves the answer empty.
FpResult SendRead(CLumoFP& fp, uint8_t cmd, const RequestData& data, Answer* answer);
FpResult SendRead(CLumoFP& fp, uint8_t cmd, Answer* answer);

// Range checks that also refuse NaN.
inline bool InRange(double v, double lo, double hi) { return v >= lo && v <= hi; }
inline bool IsOperator9(unsigned op) { return op >= 1 && op <= 9; }
// One operator digit: '1'..'9'.
inline char OperatorDigit(unsigned op) { return static_cast<char>(op | 0x30); }
// A VAT group: 0..9 as digits, other values as the byte itself.
inline char VatChar(uint8_t group) { return static_cast<char>(group <= 9 ? '0' + group : group); }

// A number written with printf format fmt (one double) as a text of at
// most 15 characters; false (out empty) when it is not finite or longer.
bool FormatFixed(char* out /*kNumberFieldSize*/, const char* fmt, double value);
