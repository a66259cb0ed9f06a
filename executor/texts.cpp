// Texts: UTF-8 characters, bounded copies that keep them whole,
// formatted texts and fields of TAB-separated lines.
#include "texts.h"

#include <cstdio>

// Precondition: pos < text.size(). The lead bytes C0 and C1 are left out because they can only
// start overlong forms. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 and returns 2.
size_t DecodeUtf8(const std::string& text, size_t pos, unsigned* codePoint) {
  const unsigned c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    *codePoint = c;
    return 1;
  }
  size_t n = 0;
  unsigned cp = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    min = 0x10000;
  }
  // This rejects a character that is cut off by the end of text.
  if (n == 0 || text.size() - pos < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const unsigned b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 80 decodes to 0, which is below min = 0x800, so the overlong form is rejected.
  // Surrogates and values past 0x10FFFF are rejected as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return n;
}

bool IsValidUtf8(const std::string& text) {
  unsigned cp;
  for (size_t pos = 0; pos < text.size();) {
    size_t n = DecodeUtf8(text, pos, &cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

namespace {

// The longest length up to limit at which text may be cut: in a UTF-8 text
// a character boundary; in a single-byte code page anywhere.
size_t CutLength(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  if (IsValidUtf8(text))
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

void CopyBounded(std::string& dst, const std::string& src, size_t size) {
  if (size == 0) {
    dst.clear();
    return;
  }
  // size counts a terminator, so at most size - 1 bytes are kept: 511 for a size of 512.
  dst.assign(src, 0, CutLength(src, size - 1));
}

std::string FieldText(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string StringVPrintf(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  // The first pass only measures and uses up args, hence the va_copy for the second pass. When n
  // is 0 or less, including a format error, the result is empty. The string's length comes from n,
  // so an embedded NUL is kept.
  const int n = vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = StringVPrintf(format, args);
  va_end(args);
  return text;
}
