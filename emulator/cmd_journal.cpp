// The electronic journal: '|' with a journal request and 'u' answer with a
// short answer, then stream the journal's lines (the link frames them and
// ends the stream with its end line).
//
// Requests of '|':  "J0;*"                 every document
//                   "J0;D;ddmmyy;ddmmyy"   printed on those days
//                   "J0;N;nnnnnnn;nnnnnnn" numbered so (1 to 9 digits)
#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

constexpr size_t kDateLength = 6;
constexpr long kMaxNumber = 999999999;

// "ddmmyy" as yymmdd, so that days compare in order.
bool DayKey(const std::string& ddmmyy, long* key) {
  long v = 0;
  if (ddmmyy.size() != kDateLength || !Unsigned(ddmmyy, 999999, &v)) return false;
  *key = (v % 100) * 10000 + (v / 100 % 100) * 100 + v / 10000;
  return true;
}

// A document as the journal holds it: a head line, then what was printed.
void AddDocument(const PrintedDocument& d, std::vector<std::string>* lines) {
  std::string day = d.date.size() == kDateLength
                        ? d.date.substr(0, 2) + "-" + d.date.substr(2, 2) + "-" + d.date.substr(4, 2)
                        : d.date;
  std::string head = Fmt("DOC %07d %s %s", d.number, d.kind.c_str(), day.c_str());
  if (!d.title.empty()) head += " " + d.title;
  lines->push_back(head);
  lines->insert(lines->end(), d.lines.begin(), d.lines.end());
}

Answer Streamed(const PrinterState& s, bool (*keep)(const PrintedDocument&, long, long), long a,
                long b) {
  Answer answer = Ok();
  answer.stream = true;
  for (const PrintedDocument& d : s.journal)
    if (keep(d, a, b)) AddDocument(d, &answer.lines);
  return answer;
}

bool Every(const PrintedDocument&, long, long) { return true; }
bool OnDays(const PrintedDocument& d, long from, long to) {
  long key = 0;
  return DayKey(d.date, &key) && key >= from && key <= to;
}
bool Numbered(const PrintedDocument& d, long from, long to) {
  return d.number >= from && d.number <= to;
}

// 'u': the journal as the printer's data stream.
Answer Stream(PrinterState& s, uint8_t, const std::string&) { return Streamed(s, Every, 0, 0); }

const CommandRow kRows[] = {
    {'u', Stream},
};

}  // namespace

bool IsJournalRequest(const std::string& data) { return data.compare(0, 3, "J0;") == 0; }

Answer JournalRequest(PrinterState& s, uint8_t, const std::string& data) {
  if (data == "J0;*") return Streamed(s, Every, 0, 0);
  const std::vector<std::string> f = Split(data, ';');
  long a = 0, b = 0;
  if (f.size() == 4 && f[1] == "D" && DayKey(f[2], &a) && DayKey(f[3], &b))
    return Streamed(s, OnDays, a, b);
  if (f.size() == 4 && f[1] == "N" && Unsigned(f[2], kMaxNumber, &a) &&
      Unsigned(f[3], kMaxNumber, &b))
    return Streamed(s, Numbered, a, b);
  return s.Refuse(kSyntax);
}

CommandRows JournalCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
