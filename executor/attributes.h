// Attributes of the command file. Every handler reads its attributes here,
// each by its kind, to a value and a state, and names a bad value by the
// number of its element in one way; a new attribute is a new row.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

class TiXmlElement;

enum class AttrKind {
  kText,            // as written
  kConvertedText,   // in the printer code page
  kFirstChar,       // its first character ('\0' for an empty text)
  kDecimal,         // decimal floating point, nothing after it
  kDecimalLax,      // decimal floating point, text after it ignored
  kCents,           // kDecimal rounded to cents from its decimal text, half away
                    // from zero (1.005 gives 1.01); invalid when x100 overflows
  kPercent,         // decimal floating point followed by nothing or "%"
  kPercentLax,      // decimal floating point; "%" right after it makes a
                    // percentage, any other text after it is ignored
  kCInteger,        // C notation (0x hexadecimal, leading 0 octal), nothing after it
  kCIntegerLax,     // C notation, text after it ignored; 0 without digits
  kDecimalInteger,  // base 10, text after it ignored; 0 without digits
  kFlag,            // on for "1..." and exactly "yes", "true", "YES", "TRUE"
  kOperator,        // base 10, 1..255, nothing after it
  kDate,            // "%04d-%02d-%02d"; fields that do not parse are 0
  kDateTime,        // "%04d-%02d-%02d %02d:%02d"; likewise
};
// Decimal floating point never takes hexadecimal floats, infinities or NaN,
// and never gives a value that is not finite. A number may follow blanks;
// an empty text reads as 0 (also for the strict kinds). Lax integers take
// the nearest value of their range when they overflow, strict ones are
// invalid then. Flags, dates and lax integers are never invalid.

enum class AttrState { kAbsent, kPresent, kInvalid };

struct AttrDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// What one attribute reads to; fields the kind does not fill, and every
// field of an absent or invalid attribute, keep their zero values.
struct AttrValue {
  AttrState state = AttrState::kAbsent;
  std::string text;        // text kinds
  double number = 0;       // decimal kinds
  long long integer = 0;   // integer kinds and kOperator
  bool on = false;         // kFlag; the "%" of the percent kinds
  AttrDate date;           // kDate, kDateTime

  bool present() const { return state == AttrState::kPresent; }
  bool invalid() const { return state == AttrState::kInvalid; }
  char first() const { return text.empty() ? '\0' : text[0]; }
};

// Rules beyond the kind; a value that breaks one is invalid.
struct AttrLimits {
  long long min = LLONG_MIN;        // integer kinds: the allowed range
  long long max = LLONG_MAX;
  bool nonZero = false;             // decimal kinds: a value that is 0 at `decimals`
  int decimals = 2;                 //   places (rounded as kCents) refused
  bool nonNegative = false;         // decimal kinds: a value below 0 refused
  size_t cut = std::string::npos;   // text kinds: characters kept
};
AttrLimits AttrRange(long long min, long long max);
AttrLimits AttrNonZero(int decimals = 2);
AttrLimits AttrNonNegative();
AttrLimits AttrCut(size_t length);

// text: the attribute as written, nullptr when absent.
AttrValue ReadAttributeText(const char* text, AttrKind kind, const AttrLimits& limits = {});
AttrValue ReadAttribute(const TiXmlElement* element, const char* name, AttrKind kind,
                        const AttrLimits& limits = {});

// The numbered message of an element ("Invalid price for item #%d.") as the
// error text; returns EXIT_CONTENT.
int NumberedError(const char* format, int number);

// One attribute of an element, as a row of a table.
struct AttrRow {
  const char* name;
  AttrKind kind;
  AttrValue* value;                // receives the reading
  const char* message = nullptr;   // numbered message for an invalid value;
                                   // nullptr leaves an invalid value to the caller
  AttrLimits limits = {};
};

// Reads the rows in order. The first invalid row with a message ends the
// reading with that message for element number: EXIT_CONTENT; else EXIT_OK.
int ReadAttributes(const TiXmlElement* element, const AttrRow* rows, size_t count, int number);
template <size_t N>
int ReadAttributes(const TiXmlElement* element, const AttrRow (&rows)[N], int number) {
  return ReadAttributes(element, rows, N, number);
}
