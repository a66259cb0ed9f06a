/*
 * Builds a command's data in a fixed buffer of kMaxRequestData characters plus a terminator, then
 * sends it on m_serial. Each appender refuses to overflow and clears ok_ instead, so calls can be
 * chained without checks. SendWait and SendRead return FP_ERR_INPUT for a bad request before
 * sending anything; SendRead also clears the Answer and reads the reply into it.
 */
#include "cmd_request.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fields.h"
#include "lumo_fp.h"

RequestData& RequestData::Char(char c) {
  // When the buffer is full the character is dropped and the request marked bad.
  if (len_ >= kMaxRequestData) {
    ok_ = false;
    return *this;
  }
  buf_[len_++] = c;
  buf_[len_] = '\0';
  return *this;
}

RequestData& RequestData::Text(const char* s) {
  if (s == nullptr) return *this;
  size_t n = strlen(s);
  // Comparing against kMaxRequestData - len_ cannot overflow; a text that does not fit is not
  // copied at all.
  if (n > kMaxRequestData - len_) {
    ok_ = false;
    return *this;
  }
  memcpy(buf_ + len_, s, n);
  len_ += n;
  buf_[len_] = '\0';
  return *this;
}

RequestData& RequestData::Field(const char* s, int width) {
  if (width < 0) width = 0;
  // A field that fits advances len_ by exactly width characters.
  if (static_cast<size_t>(width) > kMaxRequestData - len_) {
    ok_ = false;
    return *this;
  }
  PadField(buf_ + len_, s, width);
  len_ += static_cast<size_t>(width);
  return *this;
}

RequestData& RequestData::Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // room counts the terminator; cut output (n >= room) marks the request bad and erases the
  // partial text.
  size_t room = kMaxRequestData - len_ + 1;
  int n = vsnprintf(buf_ + len_, room, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= room) {
    ok_ = false;
    buf_[len_] = '\0';
    return *this;
  }
  len_ += static_cast<size_t>(n);
  return *this;
}

RequestData& RequestData::Number(int decimals, double value) {
  char field[kNumberFieldSize];
  // Above its limit a money field is written without decimals: an amount
  // with cents would be sent rounded to a whole number.
  constexpr double kMoneyLimit = 9999999.99;
  // E.g. 12345678.5 is refused while 12345678.0 passes.
  const bool centsLost = decimals == 2 && value > kMoneyLimit && value != std::floor(value);
  if (centsLost || !FormatNumberFits(field, decimals, value)) {
    ok_ = false;
    return *this;
  }
  return Text(field);
}

RequestData& RequestData::Fixed(const char* fmt, double value) {
  char field[kNumberFieldSize];
  if (!FormatFixed(field, fmt, value)) {
    ok_ = false;
    return *this;
  }
  return Text(field);
}

FpResult SendWait(CLumoFP& fp, uint8_t cmd, const RequestData& data) {
  if (!data.ok()) return FP_ERR_INPUT;
  return fp.SendCommandOn(fp.m_serial, cmd, true, data.size() ? data.data() : nullptr,
                          data.size());
}

FpResult SendWait(CLumoFP& fp, uint8_t cmd) { return SendWait(fp, cmd, RequestData()); }

FpResult SendRead(CLumoFP& fp, uint8_t cmd, const RequestData& data, Answer* answer) {
  if (!data.ok()) return FP_ERR_INPUT;
  // The answer is cleared first, so a failed send leaves it empty.
  memset(answer->bytes, 0, sizeof answer->bytes);
  answer->len = 0;
  FpResult r = fp.SendCommandOn(fp.m_serial, cmd, false, data.size() ? data.data() : nullptr,
                                data.size());
  if (r != FP_OK) return r;
  r = fp.ReadAnswerFrom(fp.m_serial, answer->bytes, &answer->len);
  answer->bytes[answer->len] = 0;  // len is 8-bit: always inside the buffer
  return r;
}

FpResult SendRead(CLumoFP& fp, uint8_t cmd, Answer* answer) {
  return SendRead(fp, cmd, RequestData(), answer);
}

bool FormatFixed(char* out, const char* fmt, double value) {
  out[0] = '\0';
  // NaN and infinity are refused before formatting.
  if (!std::isfinite(value)) return false;
  int n = snprintf(out, kNumberFieldSize, fmt, value);
  if (n < 0 || n >= kNumberFieldSize) {
    out[0] = '\0';
    return false;
  }
  return true;
}
