/*
 * Converts a printer answer field by field against a scanf-style format, walking text and format
 * together. Blanks in the format skip any run of white space in the text, other literals must
 * match exactly, and each '%' conversion is parsed, typed, checked against the target its slot
 * picks, then converted by ConvertOne. ConvertOne copies fixed-width text itself, parses unsigned
 * numbers itself, and hands the rest to sscanf one conversion at a time, with "%n" giving the
 * characters taken. A field with no target storage lands in a per-call Scratch. FieldCount counts
 * conversions the way ParseConversion accepts them, which lets callers compare it with ScanFields'
 * result.
 */
#include "answer_layout.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "fields.h"

namespace {

// One conversion of a format: "%" [width] [h|l] conversion.
struct Conversion {
  // Capped at 999 by ParseConversion, so the rebuilt sscanf spec stays short.
  int width = 0;  // 0: none
  char modifier = 0;
  char conv = 0;
  // Points at the '[' and setLength runs through the closing ']', e.g. "[^;]" gives setLength 4.
  const char* set = nullptr;  // "[...]" of a text conversion
  size_t setLength = 0;
  const char* next = nullptr;  // format after the conversion
};

// Reads the conversion that starts after a '%'; false for one ScanFields
// does not know.
bool ParseConversion(const char* f, Conversion* c) {
  while (*f >= '0' && *f <= '9') {
    c->width = c->width * 10 + (*f - '0');
    // "%1000c" fails here at the fourth digit, since 1000 is above 999.
    if (c->width > 999) return false;
    ++f;
  }
  // Only one modifier is taken: in "%lle" the second 'l' becomes conv, which TypeOf maps to kAny.
  if (*f == 'h' || *f == 'l') c->modifier = *f++;
  c->conv = *f;
  if (c->conv == '[') {
    const char* end = f + 1;
    if (*end == '^') ++end;
    // In "[]a]" or "[^]a]" the first ']' is a member, not the end of the set.
    if (*end == ']') ++end;  // a leading ']' belongs to the set
    while (*end != '\0' && *end != ']') ++end;
    if (*end != ']') return false;
    c->set = f;
    c->setLength = static_cast<size_t>(end - f + 1);
    c->next = end + 1;
    return true;
  }
  // A '%' at the very end of the format is no conversion.
  if (c->conv == '\0') return false;
  c->next = f + 1;
  return true;
}

// The target type a conversion writes.
FieldTarget::Type TypeOf(const Conversion& c) {
  // Only the listed pairings get a real type, e.g. "%lu", "%hd" and plain "%e" give kAny, which
  // ends the scan.
  switch (c.conv) {
    case 'u':
      return c.modifier == 0 ? FieldTarget::kUnsigned
                             : c.modifier == 'h' ? FieldTarget::kShort : FieldTarget::kAny;
    case 'd':
      return c.modifier == 0 ? FieldTarget::kInt : FieldTarget::kAny;
    case 'e':
    case 'f':
    case 'g':
      return c.modifier == 'l' ? FieldTarget::kDouble : FieldTarget::kAny;
    case 'c':
      if (c.modifier != 0) return FieldTarget::kAny;
      return c.width <= 1 ? FieldTarget::kChar : FieldTarget::kText;
    case '[':
      return c.modifier == 0 ? FieldTarget::kText : FieldTarget::kAny;
    default:
      return FieldTarget::kAny;  // not a conversion ScanFields knows
  }
}

// Room for a field that is read and dropped.
struct Scratch {
  // One slot per target type, so a dropped field is still converted and still checked.
  unsigned u = 0;
  uint16_t h = 0;
  int i = 0;
  double d = 0;
  char c = 0;
  char text[kAnswerBufferSize] = {};
};

// An unsigned field as formatted input reads it (white space, then at most
// width digits), except that a sign or a value above limit is no number: a
// printer never sends either, and "-1" must not pass as 4294967295.
int ConvertUnsigned(const char* p, int width, uint64_t limit, uint64_t* value) {
  // The count returned includes the white space skipped before the digits.
  const char* start = p;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  uint64_t v = 0;
  int digits = 0;
  while ((width == 0 || digits < width) && *p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Checked digit by digit, so with limit 65535 the text "65536" fails at its fifth digit; v
    // never exceeds UINT_MAX before the multiply, so the 64-bit value cannot wrap.
    if (v > limit) return -1;
    ++p;
    ++digits;
  }
  // A sign, or no digit at all, leaves digits at 0 and fails the field.
  if (digits == 0) return -1;
  *value = v;
  return static_cast<int>(p - start);
}

// Converts one field at p; returns the characters it took, or -1.
int ConvertOne(const char* p, const Conversion& c, FieldTarget::Type type,
               const FieldTarget& target, Scratch* scratch) {
  void* out = target.pointer();
  int width = c.width;
  if (type == FieldTarget::kText) {
    // A text needs room for one character and its terminator.
    size_t room = out ? target.size() : sizeof scratch->text;
    if (room < 2) return -1;
    if (!out) out = scratch->text;
    // A missing or too large width is clipped to the room: "%20c" into 8 bytes keeps 7 characters.
    if (width == 0 || static_cast<size_t>(width) > room - 1) width = static_cast<int>(room - 1);
  } else if (!out) {
    switch (type) {
      case FieldTarget::kUnsigned: out = &scratch->u; break;
      case FieldTarget::kShort: out = &scratch->h; break;
      case FieldTarget::kInt: out = &scratch->i; break;
      case FieldTarget::kDouble: out = &scratch->d; break;
      default: out = &scratch->c; break;
    }
  }
  if (c.conv == 'c' && type == FieldTarget::kText) {
    // A fixed-width field: as many of its characters as the text holds.
    char* text = static_cast<char*>(out);
    // strnlen stops at the answer's end, so a short answer gives fewer characters, even none, and
    // still counts as a field read.
    const size_t n = strnlen(p, static_cast<size_t>(width));
    memcpy(text, p, n);
    text[n] = '\0';
    return static_cast<int>(n);
  }
  if (c.conv == 'u') {
    const bool isShort = type == FieldTarget::kShort;
    uint64_t v = 0;
    const int used = ConvertUnsigned(p, width, isShort ? UINT16_MAX : UINT_MAX, &v);
    if (used < 0) return -1;
    if (isShort)
      *static_cast<uint16_t*>(out) = static_cast<uint16_t>(v);
    else
      *static_cast<unsigned*>(out) = static_cast<unsigned>(v);
    return used;
  }
  const char modifier[2] = {c.modifier, '\0'};
  char spec[48];
  int n = 0;
  // The width is always set here, so the set conversion cannot write past the room.
  if (c.conv == '[') {
    // Keeps "%", a three-digit width, "%n" and the terminator within spec.
    if (c.setLength > sizeof spec - 12) return -1;
    n = snprintf(spec, sizeof spec, "%%%d%.*s%%n", width, static_cast<int>(c.setLength), c.set);
  } else if (width > 0) {
    n = snprintf(spec, sizeof spec, "%%%d%s%c%%n", width, modifier, c.conv);
  } else {
    n = snprintf(spec, sizeof spec, "%%%s%c%%n", modifier, c.conv);
  }
  if (n <= 0 || static_cast<size_t>(n) >= sizeof spec) return -1;
  int used = 0;
  // "%n" is not counted in sscanf's result, so 1 means the one field was stored.
  if (sscanf(p, spec, out, &used) != 1) return -1;
  return used;
}

}  // namespace

int ScanFields(const char* text, const char* format, const FieldTarget* targets, int count,
               const uint8_t* slots) {
  // Null text or format converts no field.
  if (text == nullptr || format == nullptr) return 0;
  const char* p = text;
  const char* f = format;
  int done = 0;
  Scratch scratch;
  while (*f != '\0') {
    if (isspace(static_cast<unsigned char>(*f))) {
      while (isspace(static_cast<unsigned char>(*p))) ++p;
      ++f;
      continue;
    }
    // For "%%" white space in the text is skipped and f moves to the second '%', which is then
    // matched like any literal.
    if (*f != '%' || f[1] == '%') {
      if (*f == '%') {
        while (isspace(static_cast<unsigned char>(*p))) ++p;
        ++f;
      }
      // A mismatched literal ends the scan with the fields converted so far.
      if (*p != *f) return done;
      ++p;
      ++f;
      continue;
    }
    Conversion c;
    if (!ParseConversion(f + 1, &c)) return done;
    const FieldTarget::Type type = TypeOf(c);
    if (type == FieldTarget::kAny || done >= kMaxLayoutFields) return done;
    // Without slots, conversion k goes to targets[k].
    const int slot = slots ? slots[done] : done;
    if (targets == nullptr || slot >= count) return done;
    const FieldTarget& target = targets[slot];
    // A default target has type kAny and a null pointer, so it takes any conversion and the value
    // is dropped into scratch.
    if (target.type() != FieldTarget::kAny && target.type() != type) return done;
    const int used = ConvertOne(p, c, type, target, &scratch);
    if (used < 0) return done;
    // Trimming runs in place after the whole field is stored.
    if (target.trimmed() && target.pointer() != nullptr)
      TrimField(static_cast<char*>(target.pointer()), nullptr);
    p += used;
    f = c.next;
    ++done;
  }
  return done;
}

// Counts every conversion ParseConversion accepts, including ones TypeOf rejects, and stops at the
// first malformed one; "%%" is skipped.
int FieldCount(const char* format) {
  int n = 0;
  for (const char* f = format; f && *f != '\0';) {
    if (*f != '%') {
      ++f;
    } else if (f[1] == '%') {
      f += 2;
    } else {
      Conversion c;
      if (!ParseConversion(f + 1, &c)) break;
      ++n;
      f = c.next;
    }
  }
  return n;
}

int ScanLayout(const Answer& a, const Layout& layout, const FieldTarget* targets, int count) {
  return ScanFields(a.at(layout.offset), layout.format, targets, count, layout.slots);
}
