// Field formats of request data: cutting, padding, trimming, numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "fields.h"

namespace {

struct NumberCase {
  int decimals;
  double value;
  const char* text;
};

// A quarter past the limits, negative values and values that do not fit.
const NumberCase kNumbers[] = {
    {2, 0, "0000000.00"},
    {2, 12.5, "0000012.50"},
    {3, 12.5, "000012.500"},
    {2, 1234567.891, "1234567.89"},
    {2, 1.2, "0000001.20"},
    {2, -12.5, "-000012.50"},
    {3, 2, "000002.000"},
    {2, 9999999.99, "9999999.99"},
    {2, 10000000, "10000000"},
    {3, 1000000, "1000000"},
    {3, -5.5, "-00005.500"},
    {2, -12345678.9, "-12345678"},
    {0, 100, "0000000100"},
    {0, 9999999999.0, "9999999999"},
    {2, 9999999999.0, "9999999999"},
    {2, 999999999999999.0, "999999999999999"},  // 15 characters still fit
    {2, -99999999999.99, "-99999999999.99"},
    // Beyond 15 characters or not a number: nothing, so callers refuse it.
    {2, 1000000000000000.0, ""},
    {2, -999999999999.5, ""},
    {2, 1e300, ""},
    {2, -1e300, ""},
    {2, NAN, ""},
    {3, INFINITY, ""},
};

// Each output is filled with 'x' first, so a missing terminator fails EXPECT_STREQ. An empty
// expected text means FormatNumberFits must return false for that value.
TEST(FieldFormats, NumberFieldsOfTheWorkedExamples) {
  for (const NumberCase& c : kNumbers) {
    char out[kNumberFieldSize];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(out, FormatNumber(out, c.decimals, c.value));
    EXPECT_STREQ(c.text, out) << c.value << " with " << c.decimals << " decimals";
    EXPECT_EQ(c.text[0] != '\0', FormatNumberFits(out, c.decimals, c.value)) << c.value;
  }
  // A null output buffer gives null back.
  EXPECT_EQ(nullptr, FormatNumber(nullptr, 2, 1.0));
}

// Guard bytes after kNumberFieldSize must keep their '#' for a value of 15 digits before the
// point.
TEST(FieldFormats, NumberNeverWritesPastItsField) {
  char out[kNumberFieldSize + 4];
  memset(out, '#', sizeof out);
  FormatNumber(out, 2, 123456789012345.67);
  for (size_t i = kNumberFieldSize; i < sizeof out; ++i) EXPECT_EQ('#', out[i]);
}

struct CopyCase {
  const char* source;
  int width;
  bool pad;
  const char* text;
};

// CopyField cuts at width and turns a null source into blanks. PadField fills with blanks up to
// width, and a null or empty source gives width blanks.
const CopyCase kCopies[] = {
    {"ABC", 2, false, "AB"},  {"ABC", 5, false, "ABC"}, {nullptr, 4, false, "    "},
    {"ABC", 5, true, "ABC  "}, {nullptr, 3, true, "   "}, {"", 2, true, "  "},
    {"abcdefghijklmnopqrstuvwxy", 20, false, "abcdefghijklmnopqrst"},
};

TEST(FieldFormats, CopyCutsAndPadFills) {
  for (const CopyCase& c : kCopies) {
    char out[64];
    memset(out, 'x', sizeof out);
    if (c.pad) {
      PadField(out, c.source, c.width);
    } else {
      EXPECT_EQ(out, CopyField(out, c.source, c.width));
    }
    EXPECT_STREQ(c.text, out) << (c.source ? c.source : "(null)") << " width " << c.width;
    // Both calls must leave a terminator at out[width], even when the copied text ends sooner.
    EXPECT_EQ('\0', out[c.width]);
  }
  // A null destination gives null.
  EXPECT_EQ(nullptr, CopyField(nullptr, "A", 3));
}

struct TrimCase {
  const char* text;
  const char* set;
  const char* result;
  int removed;
};

// Only the ends are trimmed and inner characters stay, as in "x y". A null set trims blanks, tabs,
// CR and LF. The result is 1 when anything was removed and 0 otherwise, not a count.
const TrimCase kTrims[] = {
    {"\t  x y \r\n", nullptr, "x y", 1},
    {"xyz", nullptr, "xyz", 0},
    {"   ", nullptr, "", 1},
    {"", nullptr, "", 0},
    {"Cash:  ", " \r\n\t:", "Cash", 1},
    {"Cash:  ", nullptr, "Cash:", 1},
    {";1234;", ";", "1234", 1},
};

TEST(FieldFormats, TrimRemovesOnlyTheEnds) {
  for (const TrimCase& c : kTrims) {
    char text[32];
    strcpy(text, c.text);
    // The buffer is a copy, because TrimField changes the text in place.
    EXPECT_EQ(c.removed, TrimField(text, c.set)) << c.text;
    EXPECT_STREQ(c.result, text);
  }
}

TEST(FieldFormats, ReplaceCharCountsEveryByte) {
  // ReplaceChar returns how many bytes it replaced. A null text gives 0.
  char text[] = " 1 2\xe9";
  EXPECT_EQ(2, ReplaceChar(text, ' ', '0'));
  EXPECT_STREQ("0102\xe9", text);
  // Passing 0xe9 as an int still matches the byte '\xe9' in the text.
  EXPECT_EQ(1, ReplaceChar(text, 0xe9, 'e'));
  EXPECT_STREQ("0102e", text);
  EXPECT_EQ(0, ReplaceChar(nullptr, ' ', '0'));
}

}  // namespace
