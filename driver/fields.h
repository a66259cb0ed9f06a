// Field helpers for printer request data and answers: byte strings in the
// printer's code page, one byte per character.
#pragma once

// A number field holds at most 15 characters plus the terminator.
constexpr int kNumberFieldSize = 16;

// Copies at most width characters of src and terminates at dst[width]
// (dst holds at least width + 1 bytes). A null src gives width blanks.
// Returns dst; a null dst does nothing.
char* CopyField(char* dst, const char* src, int width);

// CopyField, then blanks up to exactly width characters.
void PadField(char* dst, const char* src, int width);

// Strips leading and trailing characters of set (null: " \r\n\t").
// Returns 1 when anything was removed, else 0.
int TrimField(char* text, const char* set);

// Overwrites every byte equal to from; returns the count (0 for null).
int ReplaceChar(char* text, int from, char to);

// Writes value as a number field into out (kNumberFieldSize bytes):
// "%010.<decimals>lf" up to the limit (9999999.99 for 2 decimals,
// 999999.999 otherwise), a whole number above it. A value that is not
// finite or whose text would not fit 15 characters gives an empty text;
// callers treat that as out of range. Returns out (null for null).
char* FormatNumber(char* out, int decimals, double value);

// FormatNumber that says whether the value fitted (false: out is empty).
bool FormatNumberFits(char* out, int decimals, double value);
