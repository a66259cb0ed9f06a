// What the command family files share: the handler type, the rows, the
// command results and the readers and writers of the printer's fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "printer.h"

namespace fpemu {
namespace cmd {

// Command results of the status byte's low nibble.
constexpr uint8_t kInvalid = 1;
constexpr uint8_t kIllegal = 2;
constexpr uint8_t kReportUncommitted = 3;
constexpr uint8_t kSyntax = 4;
constexpr uint8_t kOverflow = 5;
constexpr uint8_t kZero = 6;
constexpr uint8_t kNoVoid = 7;
constexpr uint8_t kInsufficient = 8;
constexpr uint8_t kTaxGroup = 9;

constexpr int64_t kMaxCents = 999999999999LL;  // largest register value

using DocType = PrinterState::DocType;

using Handler = Answer (*)(PrinterState& s, uint8_t command, const std::string& data);
struct CommandRow {
  uint8_t command;
  Handler handle;
};
struct CommandRows {
  const CommandRow* rows;
  size_t count;
};
template <size_t N>
CommandRows RowsOf(const CommandRow (&rows)[N]) {
  return CommandRows{rows, N};
}

// One function per family file, listed in kFamilies (printer.cpp).
CommandRows ReceiptCommands();
CommandRows ReadingCommands();
CommandRows ReportCommands();
CommandRows TextCashCommands();
CommandRows ProgrammingCommands();
CommandRows ItemCommands();
CommandRows LogoClockCommands();
bool StoreLogo(PrinterState& s, int slot, const std::string& bmp);
bool LogoStart(const std::string& first6, uint32_t* size);
CommandRows TotalsCommands();
CommandRows ParameterCommands();
// The raw 0x1D commands (cmd_raw_status.cpp).
RawProgress RawCommandProgress(const std::string& bytes);
std::string RawCommand(PrinterState& s, const std::string& bytes);
CommandRows JournalCommands();

// '|' with a journal request ("J0;..."); the daily report takes the rest.
bool IsJournalRequest(const std::string& data);
Answer JournalRequest(PrinterState& s, uint8_t command, const std::string& data);

inline Answer Ok() { return Answer(); }
inline Answer Data(const std::string& data) {
  Answer a;
  a.isData = true;
  a.data = data;
  return a;
}

std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string Money(int64_t cents);     // "-12.34"
std::string Qty(int64_t thousandths); // "2.000"
std::string RTrim(std::string s);
std::string Trim(std::string s);
std::vector<std::string> Split(const std::string& s, char sep);
// A plain decimal number: optional blanks and sign, digits, optional point and
// digits. No exponents, no hex, no inf/nan: the printer reads digits only.
bool Decimal(const std::string& text, long double* out);
bool Cents(const std::string& s, int64_t* c);
bool Thousandths(const std::string& s, int64_t* q);
bool Unsigned(const std::string& s, long max, long* out);  // digits only, at most 9
void Today(int* y, int* m, int* d);                          // year of the century

}  // namespace cmd
}  // namespace fpemu
