// The one reader of command-file attributes.
#include "attributes.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codepage.h"
#include "error_text.h"
#include "run_state.h"

namespace {

constexpr size_t kMessageSize = 512;

// strtod limited to decimal notation: hexadecimal floats, infinities and NaN
// are refused. *end: the first character after the number.
bool ParseDecimal(const char* text, double& value, const char** end) {
  // Blanks and the sign are skipped only to find a "0x" prefix; strtod still reads the whole text.
  // An empty or non-numeric text reads as 0, with end at its start, so only the strict kinds
  // refuse text like "abc". An overflow such as "1e999" comes back infinite and is refused.
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return false;
  char* stop = nullptr;
  double v = strtod(text, &stop);
  if (!std::isfinite(v)) return false;
  value = v;
  *end = stop;
  return true;
}

// The number text..end (decimal notation, as ParseDecimal took it) rounded
// to `decimals` places from its digits, half away from zero: binary floating
// point would take 1.005 as 1.00499999...
double RoundFromText(const char* text, const char* end, int decimals, double value) {
  // Example "1.005" with decimals 2: digits "1005", point 1, keep 3, kept "100". The next digit is
  // '5', so it becomes "101" and reads as "101e-2", which is 1.01. "9.995" carries to "1000",
  // which is 10.00. An exponent only moves the point: "1.5e1" has point 2.
  const char* p = text;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  std::string digits;   // every digit written, the point left out
  long long point = 0;  // digits before the point
  bool seenPoint = false;
  for (; p < end; ++p) {
    if (*p >= '0' && *p <= '9') {
      digits += *p;
      if (!seenPoint) ++point;
    } else if (*p == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    // Clamping the exponent keeps point + exponent from overflowing long long.
    constexpr long long kExponentBound = 1000000000;  // far past any double
    long long exponent = strtoll(p + 1, nullptr, 10);
    point += std::max(-kExponentBound, std::min(kExponentBound, exponent));
  }
  const long long keep = point + decimals;  // digits that stay
  // When no digit falls past the kept places, the value strtod read is already exact enough and is
  // returned as is.
  if (keep >= static_cast<long long>(digits.size())) return value;  // nothing to round
  if (keep < 0) return negative ? -0.0 : 0.0;
  std::string kept = digits.substr(0, static_cast<size_t>(keep));
  if (digits[static_cast<size_t>(keep)] >= '5') {
    size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) kept.insert(kept.begin(), '1');
    else ++kept[i - 1];
  }
  const std::string rounded = (kept.empty() ? "0" : kept) + "e-" + std::to_string(decimals);
  const double magnitude = strtod(rounded.c_str(), nullptr);
  return negative ? -magnitude : magnitude;
}

// Any text that starts with '1' counts, so "10" is on. An empty text is off.
bool IsFlagOn(const char* text) {
  return text[0] == '1' || strcmp(text, "yes") == 0 || strcmp(text, "true") == 0 ||
         strcmp(text, "YES") == 0 || strcmp(text, "TRUE") == 0;
}

// Fills the number of a decimal kind; false for an invalid text or one
// that breaks the limits.
bool ReadDecimal(const char* text, AttrKind kind, const AttrLimits& limits, AttrValue& v) {
  double value = 0;
  const char* end = nullptr;
  if (!ParseDecimal(text, value, &end)) return false;
  // nonZero looks at the value rounded to limits.decimals, before any kind rule. "0.004" with 2
  // decimals is refused even though it is not 0.
  if (limits.nonZero && RoundFromText(text, end, limits.decimals, value) == 0) return false;
  switch (kind) {
    case AttrKind::kDecimal:
      if (*end != '\0') return false;
      break;
    case AttrKind::kCents:
      // 1e307 parses, but its value x100 is infinite, so it is refused.
      if (*end != '\0' || !std::isfinite(value * 100.0)) return false;
      value = RoundFromText(text, end, 2, value);
      break;
    case AttrKind::kPercent:
      if (*end != '\0' && strcmp(end, "%") != 0) return false;
      v.on = *end == '%';
      break;
    case AttrKind::kPercentLax:
      v.on = *end == '%';
      break;
    default:  // kDecimalLax
      break;
  }
  // nonNegative checks the final value. "-0.001" as cents rounds to -0.0, which is not below 0 and
  // is taken.
  if (limits.nonNegative && value < 0) return false;
  v.number = value;
  return true;
}

// Fills the integer of an integer kind; false for an invalid text.
bool ReadInteger(const char* text, AttrKind kind, AttrValue& v) {
  // Strict kinds refuse trailing text and out-of-range numbers. Lax kinds keep strtoll's value,
  // which is clamped to LLONG_MIN or LLONG_MAX on overflow. An empty text reads as 0 for
  // kCInteger, while kOperator refuses it.
  const bool strict = kind == AttrKind::kCInteger || kind == AttrKind::kOperator;
  const int base = (kind == AttrKind::kCInteger || kind == AttrKind::kCIntegerLax) ? 0 : 10;
  if (kind == AttrKind::kOperator && *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long long value = strtoll(text, &end, base);
  if (strict && (*end != '\0' || errno == ERANGE)) return false;
  if (kind == AttrKind::kOperator && (value < 1 || value > 255)) return false;
  v.integer = value;
  return true;
}

// Fields that do not parse stay 0.
void ReadDate(const char* text, AttrKind kind, AttrDate& d) {
  // sscanf stops at the first field that does not match. The fields after it keep the zeros of
  // AttrDate.
  if (kind == AttrKind::kDate)
    sscanf(text, "%04d-%02d-%02d", &d.year, &d.month, &d.day);
  else
    sscanf(text, "%04d-%02d-%02d %02d:%02d", &d.year, &d.month, &d.day, &d.hour, &d.minute);
}

}  // namespace

AttrLimits AttrRange(long long min, long long max) {
  AttrLimits limits;
  limits.min = min;
  limits.max = max;
  return limits;
}

AttrLimits AttrNonZero(int decimals) {
  AttrLimits limits;
  limits.nonZero = true;
  limits.decimals = decimals;
  return limits;
}

AttrLimits AttrNonNegative() {
  AttrLimits limits;
  limits.nonNegative = true;
  return limits;
}

AttrLimits AttrCut(size_t length) {
  AttrLimits limits;
  limits.cut = length;
  return limits;
}

// A null text returns kAbsent with every field zero. kConvertedText cuts after the conversion, so
// cut counts printer code page characters. Integer limits are checked only after a parse succeeds.
// An invalid reading returns a fresh value, so no half-filled field leaks out.
AttrValue ReadAttributeText(const char* text, AttrKind kind, const AttrLimits& limits) {
  AttrValue v;
  if (text == nullptr) return v;
  bool ok = true;
  switch (kind) {
    case AttrKind::kText:
      v.text.assign(text, strnlen(text, limits.cut));
      break;
    case AttrKind::kConvertedText:
      v.text = ToPrinterCodePage(text).substr(0, limits.cut);
      break;
    case AttrKind::kFirstChar:
      v.text.assign(text, text[0] != '\0' ? 1 : 0);
      break;
    case AttrKind::kDecimal:
    case AttrKind::kDecimalLax:
    case AttrKind::kCents:
    case AttrKind::kPercent:
    case AttrKind::kPercentLax:
      ok = ReadDecimal(text, kind, limits, v);
      break;
    case AttrKind::kCInteger:
    case AttrKind::kCIntegerLax:
    case AttrKind::kDecimalInteger:
    case AttrKind::kOperator:
      ok = ReadInteger(text, kind, v) && v.integer >= limits.min && v.integer <= limits.max;
      break;
    case AttrKind::kFlag:
      v.on = IsFlagOn(text);
      break;
    case AttrKind::kDate:
    case AttrKind::kDateTime:
      ReadDate(text, kind, v.date);
      break;
  }
  if (!ok) {
    AttrValue invalid;
    invalid.state = AttrState::kInvalid;
    return invalid;
  }
  v.state = AttrState::kPresent;
  return v;
}

AttrValue ReadAttribute(const TiXmlElement* element, const char* name, AttrKind kind,
                        const AttrLimits& limits) {
  return ReadAttributeText(element->Attribute(name), kind, limits);
}

int NumberedError(const char* format, int number) {
  char message[kMessageSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The caller's format takes one int. A message longer than 511 characters is cut.
  snprintf(message, sizeof message, format, number);
#pragma GCC diagnostic pop
  SetErrorText(message);
  return EXIT_CONTENT;
}

// Every row before the failing one keeps its reading, and rows after it are left as they were. An
// invalid row without a message does not stop the loop.
int ReadAttributes(const TiXmlElement* element, const AttrRow* rows, size_t count, int number) {
  for (size_t i = 0; i < count; ++i) {
    const AttrRow& row = rows[i];
    *row.value = ReadAttribute(element, row.name, row.kind, row.limits);
    if (row.value->invalid() && row.message != nullptr) return NumberedError(row.message, number);
  }
  return EXIT_OK;
}
