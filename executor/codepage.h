// Conversion of command-file texts to the printer code page, and XML escaping.
#pragma once

#include <cstddef>
#include <string>

// 1 loaded (or nothing to load), 0 table file missing (error text given).
int LoadCodePageTable(const std::string& encoding);
void FreeCodePageTable();
// Puts back what the conversions keep, as a new process has it.
void ResetCodePageState();
std::string ToPrinterCodePage(const char* text);
inline std::string ToPrinterCodePage(const std::string& text) { return ToPrinterCodePage(text.c_str()); }
// Escaped text of at most size - 1 bytes (2047 by default), never ending in
// a partial entity or, in a UTF-8 text, a partial character.
std::string EscapeXml(const std::string& text, size_t size);
std::string EscapeXml(const std::string& text);

// A text for a result file that declares no encoding (so UTF-8): valid UTF-8
// stays as it is, anything else is taken as the printer code page; what does
// not convert, or is no XML character, becomes U+FFFD.
std::string ToUtf8Text(const std::string& text);

// The same text in the encoding a result file declares: each character the
// encoding cannot hold (U+FFFD for a printer byte its page leaves undefined)
// becomes a character reference.
std::string ToDeclaredText(const std::string& text, const std::string& encoding);
