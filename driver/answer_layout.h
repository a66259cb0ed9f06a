// Answer layouts: the fields of a printer's data answer as table rows.
// A layout names the answer byte its fields start at and their format in
// the notation of formatted input ("%u;%le;%1c"); ScanFields converts field
// by field with the C library's own rules, so a row reads as the format
// would with sscanf, but into typed targets and never past a text's room.
// Unsigned fields are stricter: a sign, or a value their type cannot hold,
// ends the scan there. Literals match as in formatted input: a blank stands
// for any run of white space, any other character for itself.
//
// Conversions: "%u" unsigned, "%hu" uint16_t, "%d" int, "%le" double,
// "%c" one char, "%[set]" text; each may carry a width ("%04hu", "%1d").
// One conversion is the answers' own: "%Nc" with N above 1 is a text field
// of N characters taken as they stand, fewer where the answer ends (none
// past it: an empty text, still a field read).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cmd_request.h"

// Conversions one format may hold; a longer one stops there.
constexpr int kMaxLayoutFields = 24;

// Where one converted field goes. A target whose type does not fit its
// conversion ends the scan there; a null pointer (or a default target)
// reads the field and drops it.
class FieldTarget {
 public:
  enum Type : uint8_t { kAny, kUnsigned, kShort, kInt, kDouble, kChar, kText };

  FieldTarget() = default;
  FieldTarget(unsigned* p) : type_(kUnsigned), p_(p) {}
  FieldTarget(uint16_t* p) : type_(kShort), p_(p) {}
  FieldTarget(int* p) : type_(kInt), p_(p) {}
  FieldTarget(double* p) : type_(kDouble), p_(p) {}
  FieldTarget(char* p) : type_(kChar), p_(p) {}
  // A text of at most size - 1 characters, always terminated.
  static FieldTarget Text(char* text, size_t size) {
    FieldTarget t;
    t.type_ = kText;
    t.p_ = text;
    t.size_ = size;
    return t;
  }
  // Text, then blanks, CR, LF and TAB taken off both ends.
  static FieldTarget Trimmed(char* text, size_t size) {
    FieldTarget t = Text(text, size);
    t.trimmed_ = true;
    return t;
  }

  Type type() const { return type_; }
  void* pointer() const { return p_; }
  size_t size() const { return size_; }
  bool trimmed() const { return trimmed_; }

 private:
  Type type_ = kAny;
  bool trimmed_ = false;
  void* p_ = nullptr;
  size_t size_ = 0;
};

struct Layout {
  uint8_t offset;      // answer byte the format starts at
  const char* format;  // conversions and literals, as for sscanf
  // Conversion k goes to targets[slots[k]]; null: to targets[k].
  const uint8_t* slots = nullptr;
};

// Converts text by format into targets (count of them). A field goes to its
// target as soon as it is read. Returns the number of fields converted
// before the first that failed (or whose target or slot does not fit).
int ScanFields(const char* text, const char* format, const FieldTarget* targets, int count,
               const uint8_t* slots = nullptr);

// The number of conversions in format.
int FieldCount(const char* format);

// ScanFields over the answer from the layout's offset (an offset past the
// answer's end reads an empty text).
int ScanLayout(const Answer& a, const Layout& layout, const FieldTarget* targets, int count);

template <int N>
int ScanLayout(const Answer& a, const Layout& layout, const FieldTarget (&targets)[N]) {
  return ScanLayout(a, layout, targets, N);
}

// True when the answer gives every field of the layout.
template <int N>
bool ReadsAll(const Answer& a, const Layout& layout, const FieldTarget (&targets)[N]) {
  return ScanLayout(a, layout, targets, N) == FieldCount(layout.format);
}

// Sends cmd in the read form and runs layout over its answer: 262 when the
// answer does not give every field (those read stay in their targets).
template <int N>
FpResult SendReadLayout(CLumoFP& fp, uint8_t cmd, const RequestData& data, const Layout& layout,
                        const FieldTarget (&targets)[N]) {
  Answer a;
  FpResult r = SendRead(fp, cmd, data, &a);
  if (r != FP_OK) return r;
  return ReadsAll(a, layout, targets) ? FP_OK : FP_ERR_ANSWER_CONTENT;
}
