// Texts: UTF-8 characters, bounded copies that keep them whole,
// formatted texts and fields of TAB-separated lines.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Copies at most size - 1 bytes of src into dst (replacing it), never
// splitting a character of a UTF-8 text.
void CopyBounded(std::string& dst, const std::string& src, size_t size);

// Length of the well-formed UTF-8 character at text[pos] and its code point;
// 0 when none starts there.
size_t DecodeUtf8(const std::string& text, size_t pos, unsigned* codePoint);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& text);

// text with its TAB, CR and LF as blanks, so that it stays one field of a
// TAB-separated line.
std::string FieldText(std::string text);

// printf into a string: whole, whatever the numbers' widths, and with any
// NUL byte kept.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringVPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
