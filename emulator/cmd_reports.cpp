// Reports: daily, item, department and operator X/Z reports, fiscal memory
// by blocks and by dates.
#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

// Fills the report from the request; false: the request does not parse.
using ReportBody = bool (*)(PrinterState& s, uint8_t command, const std::string& data, PrintedDocument* r);

// Every report: refused while a document is open, printed as one document.
template <ReportBody Body>
Answer AsReport(PrinterState& s, uint8_t command, const std::string& data) {
  // A report may not interrupt a receipt or any other open document, so any open document type
  // refuses before the request is even parsed.
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  PrintedDocument r;
  r.kind = "report";
  r.closed = true;
  // Each body shown here checks its request before it touches the state. A syntax refusal
  // therefore leaves every day counter as it was, and nothing is emitted.
  if (!Body(s, command, data, &r)) return s.Refuse(kSyntax);
  s.Emit(r);
  return Ok();
}

// Only the exact strings "X" or "Z" match; empty data, lower case or trailing characters are
// refused as syntax errors.
bool PlainXZ(const std::string& data) { return data == "X" || data == "Z"; }

// One fiscal memory block as the blocks and dates reports print it.
void ZRecordLines(const PrinterState::ZRecord& z, bool detailed, PrintedDocument* r) {
  // TOTAL is the sum of the eight group sales alone; the block's refunds are not subtracted.
  int64_t t = 0;
  for (int g = 0; g < 8; ++g) t += z.groups[g];
  r->lines.push_back(Fmt("Z %04d %02d-%02d-%02d TOTAL %s", z.number, z.day, z.month, z.year, Money(t).c_str()));
  // The detailed form adds one line for each group with nonzero sales. For example, a block with
  // sales only in groups 0 and 3 prints TOTAL plus two GROUP lines.
  if (detailed)
    for (int g = 0; g < 8; ++g)
      if (z.groups[g]) r->lines.push_back(Fmt("  GROUP %d %s", g, Money(z.groups[g]).c_str()));
}

bool Daily(PrinterState& s, uint8_t, const std::string& data, PrintedDocument* r) {
  // After 'E' an optional number up to 9999 is checked, so "E" alone also passes. The report then
  // carries only its title and changes no state.
  if (!data.empty() && data[0] == 'E') {
    long n = 0;
    if (data.size() > 1 && !Unsigned(data.substr(1), 9999, &n)) return false;
    r->title = "REPORT E";
    return true;
  }
  if (!PlainXZ(data)) return false;
  // X only prints the day's counters; Z also writes a fiscal memory block and starts a new day.
  bool zero = data == "Z";
  r->title = zero ? "DAILY Z REPORT" : "DAILY X REPORT";
  int64_t sales = 0, refunds = 0;
  for (int g = 0; g < 8; ++g) {
    // Groups with no sales are left out of the listing; refunds are only summed, never listed per
    // group.
    if (s.daySales[g] != 0) r->lines.push_back(Fmt("GROUP %d %s", g, Money(s.daySales[g]).c_str()));
    sales += s.daySales[g];
    refunds += s.dayRefunds[g];
  }
  r->lines.push_back("TOTAL " + Money(sales));
  r->lines.push_back(Fmt("RECEIPTS %d", s.dayReceipts));
  r->lines.push_back(Fmt("REFUNDS %d %s", s.dayRefundCount, Money(refunds).c_str()));
  r->lines.push_back("CASH IN " + Money(s.dayCashIn));
  r->lines.push_back("CASH OUT " + Money(s.dayCashOut));
  if (zero) {
    PrinterState::ZRecord z{};
    // The number is incremented before use, so the first Z is 1 and zNumber always holds the last
    // number issued. The totals code prints zNumber + 1 as the current day's number.
    z.number = ++s.zNumber;
    Today(&z.year, &z.month, &z.day);
    // Only per-group sales, the refund sum and the receipt count go to fiscal memory; cash in and
    // out are not kept.
    for (int g = 0; g < 8; ++g) z.groups[g] = s.daySales[g];
    z.refunds = refunds;
    z.receipts = s.dayReceipts;
    s.fiscalMemory.push_back(z);
    r->number = z.number;
    r->lines.push_back(Fmt("Z NUMBER %04d", z.number));
    // The counters are cleared only after they have been copied into z and printed above. Clearing
    // them earlier would archive and print zeros.
    for (int g = 0; g < 8; ++g) s.daySales[g] = s.dayRefunds[g] = 0;
    s.dayReceipts = s.dayRefundCount = 0;
    s.dayCashIn = s.dayCashOut = 0;
    // A daily Z also clears the operator counters and takings, but not dayItems or dayDepartments.
    // Those are cleared only by their own Z reports.
    s.dayOperators.clear();
    s.dayCashInCount = s.dayCashOutCount = 0;
    s.dayOperatorTakings.clear();
    s.dayStart = time(nullptr);
  }
  return true;
}

bool Items(PrinterState& s, uint8_t, const std::string& data, PrintedDocument* r) {
  if (!PlainXZ(data)) return false;
  bool zero = data == "Z";
  r->title = zero ? "ITEM Z REPORT" : "ITEM X REPORT";
  // Each line shows the item code, its name, the quantity and then the amount. A code missing from
  // the item table prints with an empty name.
  for (const auto& it : s.dayItems) {
    auto item = s.items.find(it.first);
    r->lines.push_back(Fmt("%05d %s %s %s", it.first, item == s.items.end() ? "" : item->second.name.c_str(),
                           Qty(it.second.first).c_str(), Money(it.second.second).c_str()));
  }
  // The list is cleared only after it has been printed, so a Z report shows the totals it
  // discards.
  if (zero) s.dayItems.clear();
  return true;
}

bool Departments(PrinterState& s, uint8_t, const std::string& data, PrintedDocument* r) {
  if (!PlainXZ(data)) return false;
  bool zero = data == "Z";
  r->title = zero ? "DEPARTMENT Z REPORT" : "DEPARTMENT X REPORT";
  for (const auto& d : s.dayDepartments) r->lines.push_back(Fmt("DEPT %02d %s", d.first, Money(d.second).c_str()));
  if (zero) s.dayDepartments.clear();
  return true;
}

bool Operators(PrinterState& s, uint8_t, const std::string& data, PrintedDocument* r) {
  // The request must be exactly three characters, "X;d" or "Z;d", where d is one digit.
  if (data.size() != 3 || (data[0] != 'X' && data[0] != 'Z') || data[1] != ';' || data[2] < '0' || data[2] > '9')
    return false;
  int op = data[2] - '0';
  r->title = Fmt("OPERATOR %c REPORT %d", data[0], op);
  // Operator 0 selects every operator. A Z report with 0 clears them all; any other number erases
  // only that operator. dayOperatorTakings is left as it is.
  for (const auto& o : s.dayOperators)
    if (op == 0 || o.first == op)
      r->lines.push_back(Fmt("OPERATOR %d RECEIPTS %d %s", o.first, o.second.first, Money(o.second.second).c_str()));
  if (data[0] == 'Z') {
    if (op == 0) s.dayOperators.clear();
    else s.dayOperators.erase(op);
  }
  return true;
}

// 'x' detailed, 'y' short: Z numbers "NNNN;NNNN".
bool Blocks(PrinterState& s, uint8_t command, const std::string& data, PrintedDocument* r) {
  long a, b;
  // The request must be "NNNN;NNNN" with both numbers at most 9999 and the first not above the
  // second. For example, "0001;0003" selects blocks 1 to 3, both ends included.
  if (data.size() != 9 || data[4] != ';' || !Unsigned(data.substr(0, 4), 9999, &a) ||
      !Unsigned(data.substr(5, 4), 9999, &b) || a > b)
    return false;
  r->title = Fmt("%sBLOCKS REPORT %04ld-%04ld", command == 'x' ? "DETAILED " : "", a, b);
  // Blocks print in their stored order. A range that matches nothing still gives a report with
  // just its title.
  for (const auto& z : s.fiscalMemory)
    if (z.number >= a && z.number <= b) ZRecordLines(z, command == 'x', r);
  return true;
}

// 'z' detailed, '{' short: dates "DDMMYY;DDMMYY".
bool Dates(PrinterState& s, uint8_t command, const std::string& data, PrintedDocument* r) {
  long v[6];
  // The request is "DDMMYY;DDMMYY": 13 characters with the separator at index 6.
  if (data.size() != 13 || data[6] != ';') return false;
  for (int i = 0; i < 6; ++i)
    if (!Unsigned(data.substr(static_cast<size_t>(i < 3 ? i * 2 : 7 + (i - 3) * 2), 2), 99, &v[i])) return false;
  for (int i : {0, 3})
    if (v[i] < 1 || v[i] > 31 || v[i + 1] < 1 || v[i + 1] > 12) return false;
  // Each date is packed as YYMMDD so dates compare as plain numbers. For example, 15-03-24 becomes
  // 240315.
  long from = v[2] * 10000 + v[1] * 100 + v[0], to = v[5] * 10000 + v[4] * 100 + v[3];
  if (from > to) return false;
  r->title = Fmt("%sDATES REPORT %02ld-%02ld-%02ld %02ld-%02ld-%02ld", command == 'z' ? "DETAILED " : "", v[0], v[1],
                 v[2], v[3], v[4], v[5]);
  for (const auto& z : s.fiscalMemory) {
    long d = z.year * 10000L + z.month * 100L + z.day;
    if (d >= from && d <= to) ZRecordLines(z, command == 'z', r);
  }
  return true;
}

// '|' also carries the journal request.
Answer DailyOrJournal(PrinterState& s, uint8_t command, const std::string& data) {
  // Journal requests skip AsReport, so the open-document refusal above does not apply to them.
  if (IsJournalRequest(data)) return JournalRequest(s, command, data);
  return AsReport<Daily>(s, command, data);
}

// Any data is accepted, and the report carries only its title.
bool ReportW(PrinterState&, uint8_t, const std::string&, PrintedDocument* r) {
  r->title = "REPORT W";
  return true;
}

// Several bytes share a body. 0x7F and '|' both give the daily report, and the command byte passed
// in picks the detailed form ('x' for blocks, 'z' for dates).
const CommandRow kRows[] = {
    {'|', DailyOrJournal},   {0x7F, AsReport<Daily>},      {'~', AsReport<Items>},
    {'v', AsReport<Departments>}, {'}', AsReport<Operators>}, {'x', AsReport<Blocks>},
    {'y', AsReport<Blocks>}, {'z', AsReport<Dates>},        {'{', AsReport<Dates>},
    {'w', AsReport<ReportW>},
};

}  // namespace

CommandRows ReportCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
