// Answer layouts read as formatted input would, into typed, bounded targets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "answer_layout.h"

namespace {

// Targets of the kinds named by one letter each: u unsigned, h uint16_t,
// i int, e double, c char, t a text of 5 bytes, r the same trimmed,
// - dropped.
struct Outputs {
  // Every array is indexed by field position, so each position has a slot of each kind and the
  // kinds string picks which one gets used.
  unsigned u[12] = {};
  uint16_t h[12] = {};
  int i[12] = {};
  double e[12] = {};
  char c[12] = {};
  char t[12][5] = {};
  // Positions marked '-' keep a default-constructed target, which the cases expect to mean the
  // field is read and dropped.
  FieldTarget targets[12];

  // kinds must be at most 12 characters, the size of every array.
  explicit Outputs(const char* kinds) {
    for (int k = 0; kinds[k] != '\0'; ++k) {
      switch (kinds[k]) {
        case 'u': targets[k] = &u[k]; break;
        case 'h': targets[k] = &h[k]; break;
        case 'i': targets[k] = &i[k]; break;
        case 'e': targets[k] = &e[k]; break;
        case 'c': targets[k] = &c[k]; break;
        // Both text kinds get 5 bytes of room, which the cases show as at most 4 characters, for
        // example "Names" becoming "Name".
        case 't': targets[k] = FieldTarget::Text(t[k], sizeof t[k]); break;
        case 'r': targets[k] = FieldTarget::Trimmed(t[k], sizeof t[k]); break;
        default: break;
      }
    }
  }

  // The first n outputs as "a|b|c".
  std::string Show(const char* kinds, int n) const {
    std::string s;
    char cell[32];
    for (int k = 0; k < n && kinds[k] != '\0'; ++k) {
      switch (kinds[k]) {
        case 'u': snprintf(cell, sizeof cell, "%u", u[k]); break;
        case 'h': snprintf(cell, sizeof cell, "%u", h[k]); break;
        case 'i': snprintf(cell, sizeof cell, "%d", i[k]); break;
        case 'e': snprintf(cell, sizeof cell, "%g", e[k]); break;
        case 'c': snprintf(cell, sizeof cell, "%c", c[k]); break;
        case 't':
        case 'r': snprintf(cell, sizeof cell, "%s", t[k]); break;
        default: snprintf(cell, sizeof cell, "-"); break;
      }
      // Cells are joined with "|", so "1|-|3" means the middle field was dropped.
      s += (k ? "|" : "") + std::string(cell);
    }
    return s;
  }
};

struct ScanCase {
  const char* what;
  const char* format;
  const char* text;
  const char* kinds;
  int got;
  const char* values;  // the first got outputs
};

// The return value counts the fields filled before the first mismatch, as with scanf. On top of
// that, unsigned fields reject any sign and any value beyond their type, an empty %[^;] field
// fails, a width stops reading before the limit check, and a fixed-width %Nc field past the end
// yields an empty field instead of a failure.
const ScanCase kCases[] = {
    {"counts and amounts", "%u;%u;%le;%u;%le;%u;%le", "1;2;3.5;4;5.25;6;7", "uueueue", 7,
     "1|2|3.5|4|5.25|6|7"},
    {"count and date", "%u;%u-%u-%u %u:%u", "12;05-01-24 09:07", "uuuuuu", 6, "12|5|1|24|9|7"},
    {"a blank matches no blank too", "%u-%u-%u %u:%u", "05-01-24\t\t09:07", "uuuuu", 5,
     "5|1|24|9|7"},
    {"date part missing", "%u;%u;%u;%u-%u-%u %u:%u", "1;2;3", "uuuuuuuu", 3, "1|2|3"},
    {"four digits at most", "%04hu;%1u", "12345;1", "hu", 1, "1234"},
    {"flags of one digit", "%04hu;%1u;%1u;%1u", "0123;1;0;7", "huuu", 4, "123|1|0|7"},
    {"a one-digit flag takes one digit", "%04hu;%1u;%1u", "0123;10;1", "huu", 2, "123|1"},
    {"any character for %1c", "%1c;%1c", ";;x", "cc", 2, ";|x"},
    {"digit as int", "%le;%1d", "15.25;12", "ei", 2, "15.25|1"},
    {"text cut to its room", "%[^;];%le", "Names;2.5", "te", 1, "Name"},
    {"text that fits", "%[^;];%le", "Tax;2.5", "te", 2, "Tax|2.5"},
    {"empty text field fails", "%[^;];%u", ";7", "tu", 0, ""},
    {"dropped field", "%u;%le;%u", "1;2.5;3", "u-u", 3, "1|-|3"},
    {"literal percent", "%le%%;%le", "20.00%;9", "ee", 2, "20|9"},
    {"mismatched literal", "%u;%u", "1,2", "uu", 1, "1"},
    {"conversion and target differ", "%le;%u", "1.5;2", "uu", 0, ""},
    {"empty answer", "%u", "", "u", 0, ""},
    // unsigned fields: no sign, nothing beyond the type
    {"a minus is no unsigned number", "%u", "-1", "u", 0, ""},
    {"a plus neither", "%u;%u", "1;+2", "uu", 1, "1"},
    {"a 16-bit field takes no sign", "%04hu;%1u", "-123;1", "hu", 0, ""},
    {"blanks before a number", "%u;%hu", " 7;\t8", "uh", 2, "7|8"},
    {"largest unsigned", "%u;%hu", "4294967295;65535", "uh", 2, "4294967295|65535"},
    {"unsigned beyond its type", "%u", "4294967296", "u", 0, ""},
    {"16-bit beyond its type", "%u;%hu", "1;65536", "uh", 1, "1"},
    {"a width cuts before the limit", "%04hu", "99999", "h", 1, "9999"},
    {"unknown conversion", "%s", "abc", "t", 0, ""},
    // fixed-width text fields
    {"fixed width as it stands", "%4c;%u", " a  ;7", "tu", 2, " a  |7"},
    {"fixed width trimmed", "%4c;%4c", " a\t ;\r\nb ", "rr", 2, "a|b"},
    {"fixed width blanks only", "%3c", "   ", "r", 1, ""},
    {"fixed width ends with the text", "%4c", "ab", "t", 1, "ab"},
    {"fixed width past the end is an empty field", "%3c%3c", "abc", "tt", 2, "abc|"},
    {"fixed width cut to its room", "%6c;%u", "abcdef;7", "tu", 1, "abcd"},
    {"fixed width dropped", "%3c;%u", "abc;7", "-u", 2, "-|7"},
};

TEST(AnswerLayout, ScansAsFormattedInput) {
  for (const ScanCase& c : kCases) {
    Outputs o(c.kinds);
    int n = static_cast<int>(strlen(c.kinds));
    // n is the number of targets, taken from the length of kinds.
    EXPECT_EQ(c.got, ScanFields(c.text, c.format, o.targets, n)) << c.what;
    // Only the first got outputs are compared, since later ones are never written.
    EXPECT_EQ(c.values, o.Show(c.kinds, c.got)) << c.what;
  }
}

TEST(AnswerLayout, SlotsSendFieldsWhereTheRowSays) {
  unsigned first = 0;
  double a = 0, b = 0;
  const FieldTarget t[] = {&first, &a, &b};
  // slots sends field k to target slots[k], so the second amount lands in a and the first in b.
  const uint8_t slots[] = {0, 2, 1};
  Answer answer;
  const char text[] = "xx7;1.5;2.5";
  // The copy includes the terminator, but len excludes it, so scanning stops at "2.5".
  memcpy(answer.bytes, text, sizeof text);
  answer.len = sizeof text - 1;
  // The first Layout member is the start offset. 2 skips "xx", which is why first reads 7.
  const Layout layout = {2, "%u;%le;%le", slots};
  EXPECT_TRUE(ReadsAll(answer, layout, t));
  EXPECT_EQ(7u, first);
  EXPECT_EQ(2.5, a);
  EXPECT_EQ(1.5, b);

  const Layout pastEnd = {200, "%u"};
  // A start past the answer's end reads no field.
  EXPECT_EQ(0, ScanLayout(answer, pastEnd, t));

  const uint8_t outOfRange[] = {0, 5};
  // Slot 5 points beyond the 3 targets, so scanning stops at that field after filling one.
  EXPECT_EQ(1, ScanFields("1;2", "%u;%u", t, 3, outOfRange));
}

// A fixed-width field beyond the answer's end is read, and empty.
TEST(AnswerLayout, FixedWidthFieldPastTheAnswer) {
  Answer answer;
  memcpy(answer.bytes, "0000000001;00", 14);
  // 14 bytes are copied but len is 13, so the second 10-wide field ends at the answer's end and
  // reads only "00".
  answer.len = 13;
  char start[11] = "x", end[11] = "x";
  const FieldTarget t[] = {FieldTarget::Trimmed(start, sizeof start),
                           FieldTarget::Trimmed(end, sizeof end)};
  EXPECT_TRUE(ReadsAll(answer, Layout{0, "%10c;%10c"}, t));
  EXPECT_STREQ("0000000001", start);
  EXPECT_STREQ("00", end);
  // Starting at 20, past the end, still succeeds and leaves the trimmed text empty.
  EXPECT_TRUE(ReadsAll(answer, Layout{20, "%10c"}, t));
  EXPECT_STREQ("", start);
}

TEST(AnswerLayout, FieldCountCountsConversions) {
  // Only conversions count: %% and literal text add nothing, so "%le%%;%le%%;%[^;]" counts 3.
  EXPECT_EQ(0, FieldCount(""));
  EXPECT_EQ(8, FieldCount("%u;%u;%u;%u-%u-%u %u:%u"));
  EXPECT_EQ(3, FieldCount("%le%%;%le%%;%[^;]"));
  EXPECT_EQ(10, FieldCount("%04hu;%1u;%1u;%1u;%1u;%1u;%1u;%1u;%1u;%1u"));
  EXPECT_EQ(2, FieldCount("%10c;%10c"));
}

}  // namespace
