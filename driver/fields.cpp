/*
 * Fixed-width text for printer fields: copying to a width with blank-padding, trimming a character
 * set, replacing one byte, and writing a number into a field of at most 15 characters. PadField
 * builds on CopyField. FormatNumber returns the text of FormatNumberFits without saying whether it
 * fitted.
 */
#include "fields.h"

#include <cmath>
#include <cstdio>
#include <cstring>

char* CopyField(char* dst, const char* src, int width) {
  if (dst == nullptr) return dst;
  if (width < 0) width = 0;
  if (src == nullptr) {
    memset(dst, ' ', static_cast<size_t>(width));
    dst[width] = '\0';
    return dst;
  }
  // strnlen stops at width, so src need not be terminated within it; dst[width] is always the
  // terminator.
  size_t len = strnlen(src, static_cast<size_t>(width));
  memcpy(dst, src, len);
  if (len < static_cast<size_t>(width)) dst[len] = '\0';
  dst[width] = '\0';
  return dst;
}

void PadField(char* dst, const char* src, int width) {
  if (dst == nullptr) return;
  if (width < 0) width = 0;
  CopyField(dst, src, width);
  size_t len = strlen(dst);
  if (len < static_cast<size_t>(width)) memset(dst + len, ' ', static_cast<size_t>(width) - len);
}

int TrimField(char* text, const char* set) {
  if (set == nullptr) set = " \r\n\t";
  if (text == nullptr || text[0] == '\0') return 0;
  int removed = 0;
  size_t lead = strspn(text, set);
  size_t len = strlen(text);
  // Text made only of set characters becomes empty and counts as removed.
  if (lead == len) {
    text[0] = '\0';
    return 1;
  }
  if (lead > 0) {
    memmove(text, text + lead, len - lead + 1);
    len -= lead;
    removed = 1;
  }
  while (len > 0 && strchr(set, text[len - 1]) != nullptr) {
    text[--len] = '\0';
    removed = 1;
  }
  return removed;
}

int ReplaceChar(char* text, int from, char to) {
  if (text == nullptr) return 0;
  int count = 0;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p) {
    if (*p == static_cast<unsigned char>(from)) {
      *p = static_cast<unsigned char>(to);
      ++count;
    }
  }
  return count;
}

bool FormatNumberFits(char* out, int decimals, double value) {
  if (out == nullptr) return false;
  out[0] = '\0';
  if (!std::isfinite(value)) return false;
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  const double limit = decimals == 2 ? 9999999.99 : 999999.999;
  // Wide enough for any double before the length check.
  char text[400];
  int n;
  // Above the limit the decimals are dropped: 12345678.25 with 2 decimals gives "12345678".
  if (value > limit) {
    n = snprintf(text, sizeof text, "%.0lf", value);
  } else {
    char format[16];
    // Zero-padded to ten characters: 12.5 with 2 decimals gives "0000012.50".
    snprintf(format, sizeof format, "%%010.%dlf", decimals);
    n = snprintf(text, sizeof text, format, value);
  }
  if (n < 0 || n >= kNumberFieldSize) return false;
  // A dot at index 9 ends the text: -12345678.25 with 2 decimals is "-12345678.25", which becomes
  // "-12345678".
  if (n > 9 && text[9] == '.') text[9] = '\0';
  memcpy(out, text, static_cast<size_t>(n) + 1);
  return true;
}

char* FormatNumber(char* out, int decimals, double value) {
  if (out == nullptr) return nullptr;
  FormatNumberFits(out, decimals, value);
  return out;
}
