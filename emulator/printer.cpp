// The emulated printer's registers, its shared field readers and the one
// command table that Execute dispatches through.
#include "printer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "printer_cmd.h"

namespace fpemu {
namespace cmd {

// Formats into a 512-byte buffer. vsnprintf returns the untruncated length, so longer output is
// cut to 511 characters. An encoding error (n < 0) yields an empty string.
std::string Fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  if (n < 0) return std::string();
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// The sign is written apart from the magnitude, so -1205 gives "-12.05" and -5 gives "-0.05".
std::string Money(int64_t c) {
  int64_t a = c < 0 ? -c : c;
  return Fmt("%s%lld.%02lld", c < 0 ? "-" : "", static_cast<long long>(a / 100), static_cast<long long>(a % 100));
}

// Same as Money with three decimals: 1500 gives "1.500", -7 gives "-0.007".
std::string Qty(int64_t q) {
  int64_t a = q < 0 ? -q : q;
  return Fmt("%s%lld.%03lld", q < 0 ? "-" : "", static_cast<long long>(a / 1000), static_cast<long long>(a % 1000));
}

// Strips trailing spaces, tabs, CRs and LFs.
std::string RTrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// After RTrim, only leading spaces are removed, not tabs.
std::string Trim(std::string s) {
  s = RTrim(s);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Always returns at least one element: "" gives {""}, "a,,b" gives {"a","","b"}, and a trailing
// separator adds an empty last element.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t p = s.find(sep, pos);
    if (p == std::string::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, p - pos));
    pos = p + 1;
  }
}

// Accepts an optional sign, digits and an optional '.' with more digits. Both ".5" and "5." pass,
// but "." and "-" fail for having no digits. Anything else left after trimming (an exponent, an
// inner space) fails, as do more than 15 digits in total.
bool Decimal(const std::string& text, long double* out) {
  std::string s = Trim(text);
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  size_t digits = 0;
  long double v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) v = v * 10 + (s[i] - '0');
  if (i < s.size() && s[i] == '.') {
    long double scale = 0.1L;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits, scale /= 10) v += (s[i] - '0') * scale;
  }
  if (digits == 0 || i != s.size() || digits > 15) return false;
  *out = neg ? -v : v;
  return true;
}

bool Cents(const std::string& s, int64_t* c) {
  long double v;
  if (!Decimal(s, &v)) return false;
  *c = std::llround(v * 100);
  return true;
}

bool Thousandths(const std::string& s, int64_t* q) {
  long double v;
  if (!Decimal(s, &v)) return false;
  *q = std::llround(v * 1000);
  return true;
}

// No sign or blanks are allowed. At most 9 digits keeps v below 1,000,000,000, so it cannot
// overflow a long. Then max applies.
bool Unsigned(const std::string& s, long max, long* out) {
  if (s.empty() || s.size() > 9) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// The year is two digits (tm_year % 100) and the month runs 1..12.
void Today(int* y, int* m, int* d) {
  time_t t = time(nullptr);
  tm lt;
  localtime_r(&t, &lt);
  *y = lt.tm_year % 100;
  *m = lt.tm_mon + 1;
  *d = lt.tm_mday;
}

}  // namespace cmd

namespace {

using namespace cmd;

constexpr size_t kMaxJournal = 100000; // documents kept (oldest half dropped)
constexpr int kDefaultPlus = 1000;     // items 1..1000 exist from the start
constexpr int64_t kDefaultPluPrice = 100;

// Every family's rows; a new family adds its line here.
CommandRows (*const kFamilies[])() = {
    ReceiptCommands, ReadingCommands, ReportCommands, TextCashCommands, ProgrammingCommands,
    ItemCommands, LogoClockCommands, TotalsCommands, ParameterCommands,
    JournalCommands,
};

// A byte as " 'A'" when it prints as a character, else "".
std::string Shown(uint8_t c) {
  // Gives " 'A'" for 0x41. Bytes outside 0x20..0x7E give an empty string, so the abort message
  // stays readable.
  return c >= 0x20 && c < 0x7F ? std::string(" '") + static_cast<char>(c) + "'" : std::string();
}

// Checked as it is built, when the first printer is made: a row on a byte
// that something else takes would answer what the printer runs otherwise.
struct CommandTable {
  // Indexed by command byte; a null entry makes Execute answer kInvalid.
  Handler handlers[256] = {};
  CommandTable() {
    for (auto family : kFamilies) {
      CommandRows f = family();
      for (size_t i = 0; i < f.count; ++i) {
        const uint8_t c = f.rows[i].command;
        // A non-empty refusal means the byte is reserved for something else, and a handler there
        // would be unreachable or would shadow it.
        const std::string refusal = CommandRowRefusal(c);
        if (!refusal.empty()) {
          std::fprintf(stderr, "fpemu: no command may be on 0x%02X%s: %s\n", c, Shown(c).c_str(),
                       refusal.c_str());
          std::abort();
        }
        Handler& h = handlers[c];
        // The same byte in any two rows, within one family or across families, aborts.
        if (h) {
          std::fprintf(stderr, "fpemu: command 0x%02X has two handlers\n", c);
          std::abort();
        }
        h = f.rows[i].handle;
      }
    }
  }
};

const CommandTable& Table() {
  // A function-local static is built once, on the first call, and its initialization is
  // thread-safe.
  static const CommandTable table;
  return table;
}

}  // namespace

// 0 when no document is open and 6 for a non-fiscal one. For the fiscal types it gives 4 before
// any payment, 5 while something is still due, and 7 once Due() <= 0.
uint8_t PrinterState::State() const {
  switch (doc.type) {
    case DocType::None: return 0;
    case DocType::NonFiscal: return 6;
    default:
      if (!doc.anyPayment) return 4;
      return Due() > 0 ? 5 : 7;
  }
}

Answer PrinterState::Refuse(uint8_t result) const {
  Answer a;
  // The state goes in the high nibble and the result in the low one: state 5 with result 3 gives
  // 0x53.
  a.status = static_cast<uint8_t>((State() << 4) | result);
  return a;
}

int64_t PrinterState::Total() const {
  int64_t t = 0;
  for (int64_t g : doc.groups) t += g;
  return t;
}

bool PrinterState::ReportUncommitted() const {
  // True when forced by the flag, or when today saw any receipt, refund, cash in or cash out.
  return reportUncommitted || dayReceipts + dayRefundCount > 0 || dayCashIn != 0 || dayCashOut != 0;
}

std::string PrinterState::StatusBytes() const {
  // Bit 7 is always set, so no status byte is ever a line feed.
  std::string s(6, static_cast<char>(0x80));
  // Byte 0 carries only paper-out. Bytes 4 and 5 stay at 0x80.
  s[0] = static_cast<char>(0x80 | (paperOut ? 0x01 : 0));
  s[1] = static_cast<char>(0x80 | (ReportUncommitted() ? 0x10 : 0));
  s[2] = static_cast<char>(0x80 | (doc.type == DocType::NonFiscal ? 0x01 : 0) | (FiscalOpen() ? 0x02 : 0) |
                           (doc.type == DocType::Refund ? 0x04 : 0) | (doc.type == DocType::Invoice ? 0x08 : 0));
  // 0x02 means fully paid: fiscal document open, at least one payment made, and nothing left due.
  s[3] = static_cast<char>(0x80 | (doc.anyPayment ? 0x01 : 0) | (FiscalOpen() && doc.anyPayment && Due() <= 0 ? 0x02 : 0));
  return s;
}

void PrinterState::Emit(PrintedDocument paper) {
  // At 100000 documents the oldest 50000 are dropped before the new one is added.
  if (journal.size() >= kMaxJournal)
    journal.erase(journal.begin(), journal.begin() + static_cast<long>(journal.size() / 2));
  if (paper.date.empty()) {
    int y, m, d;
    Today(&y, &m, &d);
    // Day, month and two-digit year, each two digits, in that order.
    paper.date = Fmt("%02d%02d%02d", d, m, y);
  }
  journal.push_back(paper);
  // The callback receives the stored copy, not the argument.
  if (onPrinted) onPrinted(journal.back());
}

void PrinterState::Finish(bool cancelled) {
  // p aliases doc.paper, so it must be read before doc is reset.
  PrintedDocument& p = doc.paper;
  if (cancelled) p.lines.push_back("CANCELLED");
  p.closed = true;
  p.cancelled = cancelled;
  if (FiscalOpen()) {
    lastClosedNumber = p.number;
    for (int g = 0; g < 8; ++g) lastClosedGroups[g] = cancelled ? 0 : doc.groups[g];
    // Paid 2000 against a total of 1850 gives 150 change. Underpayment is clamped to 0.
    lastChange = cancelled ? 0 : std::max<int64_t>(0, doc.paid - Total());
    if (!cancelled) {
      bool refund = doc.type == DocType::Refund;
      int64_t sign = refund ? -1 : 1;
      // Refund group amounts go into dayRefunds unsigned, while items, departments and operator
      // totals below take the -1 sign.
      for (int g = 0; g < 8; ++g) (refund ? dayRefunds : daySales)[g] += doc.groups[g];
      (refund ? dayRefundCount : dayReceipts)++;
      for (const auto& it : doc.items) {
        dayItems[it.first].first += sign * it.second.first;
        dayItems[it.first].second += sign * it.second.second;
      }
      for (const auto& d : doc.departments) dayDepartments[d.first] += sign * d.second;
      auto& op = dayOperators[doc.operatorNo];
      op.first++;
      op.second += sign * Total();
      Takings& t = dayOperatorTakings[doc.operatorNo];
      (refund ? t.refunds : t.receipts)++;
      for (int g = 0; g < 8; ++g) (refund ? t.returned : t.sales)[g] += doc.groups[g];
      t.lastDocument = time(nullptr);
      hasLastFiscal = true;
      lastFiscal = p;
    }
  }
  // Emit copies the paper before the reset that follows.
  Emit(p);
  doc = OpenDoc();
}

Printer::Printer() {
  // Building the table here makes a clash abort when the first Printer is made, not on the first
  // command.
  Table();
  const char* names[5] = {"Cash", "Card", "Cheque", "Voucher", "Credit"};
  for (int i = 0; i < 5; ++i) s_.paymentNames[i] = names[i];
  for (std::string& e : s_.departmentTable) e = "000";
  for (int i = 1; i <= 9; ++i) {
    s_.operatorNames[i] = Fmt("Operator %d", i);
    s_.operatorPasswords[i] = "0000";
  }
  // Items 1..1000 start at 100 cents with VAT '1'.
  for (int i = 1; i <= kDefaultPlus; ++i) s_.items[i] = PrinterState::Item{Fmt("Item %d", i), kDefaultPluPrice, '1'};
}

void Printer::AddItem(int number, const std::string& name, int64_t priceCents, char vat) {
  // Overwrites any item already at that number.
  s_.items[number] = PrinterState::Item{name, priceCents, vat};
}

void Printer::SetItemRefused(int number, bool refused) {
  if (refused) s_.refusedItems.insert(number);
  else s_.refusedItems.erase(number);
}

void Printer::SetPaymentName(int type, const std::string& name) {
  // Types outside 0..4 are ignored, and names are cut to 10 characters.
  if (type >= 0 && type < 5) s_.paymentNames[type] = name.substr(0, 10);
}

Answer Printer::Execute(uint8_t command, const std::string& data) {
  Handler h = Table().handlers[command];
  return h ? h(s_, command, data) : s_.Refuse(kInvalid);
}

std::string Printer::CommandBytes() {
  std::string bytes;
  // Bytes come out in ascending order.
  for (int c = 0; c < 256; ++c)
    if (Table().handlers[c]) bytes.push_back(static_cast<char>(c));
  return bytes;
}

RawProgress Printer::RawCommandProgress(const std::string& bytes) const {
  return cmd::RawCommandProgress(bytes);
}

std::string Printer::ExecuteRaw(const std::string& bytes) { return RawCommand(s_, bytes); }

void Printer::SetParameterFlagCount(int count) {
  // Clamped to 4..kMaxParameterFlags: 12 would become the maximum, 2 becomes 4.
  s_.parameterFlagCount = std::max(4, std::min(PrinterState::kMaxParameterFlags, count));
}

bool Printer::LogoStart(const std::string& first6, uint32_t* size) {
  return cmd::LogoStart(first6, size);
}

bool Printer::TakeLogo(int slot, const std::string& bmp) { return StoreLogo(s_, slot, bmp); }

std::string Printer::Logo(int slot) const {
  auto it = s_.logos.find(slot);
  // A slot with no logo gives an empty string.
  return it == s_.logos.end() ? std::string() : it->second;
}

std::string Printer::NamedData(const std::string& name) const {
  auto it = s_.namedData.find(name);
  // An unknown name gives an empty string.
  return it == s_.namedData.end() ? std::string() : it->second;
}

PrintedDocument Printer::Current() const {
  // With no document open, a default PrintedDocument is returned, not the stale paper.
  return s_.doc.type == DocType::None ? PrintedDocument() : s_.doc.paper;
}

Totals Printer::GetTotals() const {
  Totals t;
  t.lastReceipt = s_.lastReceipt;
  t.lastRefund = s_.lastRefund;
  t.zReports = s_.zNumber;
  t.dailyReceipts = s_.dayReceipts;
  t.dailyRefunds = s_.dayRefundCount;
  int64_t s = 0, r = 0;
  for (int g = 0; g < 8; ++g) {
    s += s_.daySales[g];
    r += s_.dayRefunds[g];
  }
  // The per-group cent sums are turned into units: 123456 cents gives 1234.56.
  t.dailySales = s / 100.0;
  t.dailyRefundTotal = r / 100.0;
  t.cashIn = s_.dayCashIn / 100.0;
  t.cashOut = s_.dayCashOut / 100.0;
  return t;
}

}  // namespace fpemu
