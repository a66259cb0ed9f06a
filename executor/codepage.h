// Conversion of command-file texts to the printer code page, and XML escaping.
#pragma once

#include <string>

// 1 loaded (or nothing to load), 0 table file missing (error text given).
int LoadCodePageTable(const std::string& encoding);
std::string ToPrinterCodePage(const char* text);
inline std::string ToPrinterCodePage(const std::string& text) { return ToPrinterCodePage(text.c_str()); }
std::string EscapeXml(const std::string& text);
