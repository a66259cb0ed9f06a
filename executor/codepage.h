// Conversion of command-file texts to the printer code page, and XML escaping.
#pragma once

#include <cstddef>
#include <string>

// 1 loaded (or nothing to load), 0 table file missing (error text given).
int LoadCodePageTable(const std::string& encoding);
void FreeCodePageTable();
std::string ToPrinterCodePage(const char* text);
inline std::string ToPrinterCodePage(const std::string& text) { return ToPrinterCodePage(text.c_str()); }
// Escaped text of at most size - 1 bytes (2047 by default), never ending in
// a partial entity.
std::string EscapeXml(const std::string& text, size_t size);
std::string EscapeXml(const std::string& text);
