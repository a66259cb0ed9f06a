// Free text, the duplicate, cash in and out, the customer display, and the
// commands without data that this printer takes and ignores.
#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

constexpr size_t kMaxPrintText = 64;   // longest free-text line taken
constexpr size_t kDisplayWidth = 20;   // one line of the customer display

Answer FreeText(PrinterState& s, uint8_t, const std::string& data) {
  // Free text is allowed only inside an open document, of any type.
  if (s.doc.type == DocType::None) return s.Refuse(kIllegal);
  // The length is checked before trimming, so trailing spaces count toward the 64-character limit.
  if (data.size() > kMaxPrintText) return s.Refuse(kSyntax);
  s.Print(RTrim(data));
  return Ok();
}

Answer Duplicate(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  const PrintedDocument* src = nullptr;
  // With empty data, the last fiscal document is duplicated; if there is none, the command is
  // refused as illegal.
  if (data.empty()) {
    if (s.hasLastFiscal) src = &s.lastFiscal;
  } else {
    std::vector<std::string> f = Split(data, ';');
    long number;
    // At least two fields are required, the first a number up to 9999999; the later fields are not
    // read.
    if (f.size() < 2 || !Unsigned(f[0], 9999999, &number)) return s.Refuse(kSyntax);
    // The journal is searched newest first, so the latest entry with that number wins, and
    // cancelled entries are skipped.
    for (auto it = s.journal.rbegin(); it != s.journal.rend(); ++it)
      if (it->number == number && !it->cancelled &&
          (it->kind == "fiscal" || it->kind == "refund" || it->kind == "invoice" || it->kind == "document")) {
        src = &*it;
        break;
      }
  }
  if (!src) return s.Refuse(kIllegal);
  // The duplicate is a copy, so the journal entry is untouched. Its title becomes the original
  // kind.
  PrintedDocument d = *src;
  d.title = d.kind;
  d.kind = "duplicate";
  d.lines.insert(d.lines.begin(), "DUPLICATE");
  s.Emit(d);
  return Ok();
}

Answer Cash(PrinterState& s, uint8_t, const std::string& data) {
  // op;pwd(4);type;amount[;@text]
  if (s.FiscalOpen()) return s.Refuse(kIllegal);
  // The fixed separators at indexes 1, 6 and 8 frame operator, password and type. A length of at
  // least 10 guarantees at least one character of amount.
  if (data.size() < 10 || data[0] < '1' || data[0] > '9' || data[1] != ';' || data[6] != ';' || data[8] != ';')
    return s.Refuse(kSyntax);
  uint8_t type = static_cast<uint8_t>(data[7]);
  // The type must be a digit or a byte of 0x80 or above.
  if (!(type >= '0' && type <= '9') && type < 0x80) return s.Refuse(kSyntax);
  std::string rest = data.substr(9);
  std::string text;
  size_t semi = rest.find(';');
  if (semi != std::string::npos) {
    // The optional text must start with '@' right after the semicolon; a bare trailing ';' is
    // refused.
    if (semi + 1 >= rest.size() || rest[semi + 1] != '@') return s.Refuse(kSyntax);
    text = RTrim(rest.substr(semi + 2));
    rest = rest.substr(0, semi);
  }
  int64_t amount;
  if (!Cents(rest, &amount)) return s.Refuse(kSyntax);
  if (amount == 0) return s.Refuse(kZero);
  // The sign picks the direction: positive is cash in and negative is cash out. Each direction's
  // limit is checked on its magnitude.
  if (amount > kMaxCents || -amount > kMaxCents) return s.Refuse(kOverflow);
  std::string line = (amount > 0 ? "CASH IN " : "CASH OUT ") + Money(amount > 0 ? amount : -amount);
  if (!text.empty()) line += " " + text;
  (amount > 0 ? s.dayCashIn : s.dayCashOut) += amount > 0 ? amount : -amount;
  (amount > 0 ? s.dayCashInCount : s.dayCashOutCount)++;
  // Outside a non-fiscal document, each movement becomes its own closed document, numbered from
  // lastNonFiscal.
  if (s.doc.type == DocType::NonFiscal) {
    s.Print(line);
  } else {
    PrintedDocument d;
    d.kind = "cash";
    d.number = ++s.lastNonFiscal;
    d.lines.push_back(line);
    d.closed = true;
    s.Emit(d);
  }
  return Ok();
}

Answer DisplayLine1(PrinterState& s, uint8_t, const std::string& data) {
  // Data shorter than 20 characters is taken whole; longer data is cut at 20.
  s.display1 = RTrim(data.substr(0, kDisplayWidth));
  return Ok();
}

Answer DisplayLine2(PrinterState& s, uint8_t, const std::string& data) {
  s.display2 = RTrim(data.substr(0, kDisplayWidth));
  return Ok();
}

Answer DisplayLines(PrinterState& s, uint8_t, const std::string& data) {
  s.display1 = RTrim(data.substr(0, kDisplayWidth));
  // The second line takes characters 20 to 39; anything beyond that is dropped.
  s.display2 = data.size() > kDisplayWidth ? RTrim(data.substr(kDisplayWidth, kDisplayWidth)) : std::string();
  return Ok();
}

// These commands are accepted with any data and change nothing.
Answer Ignored(PrinterState&, uint8_t, const std::string&) { return Ok(); }

const CommandRow kRows[] = {
    {'7', FreeText},     {':', Duplicate},    {';', Cash},
    {'%', DisplayLine1}, {'&', DisplayLine2}, {0x27, DisplayLines},
    {'"', Ignored},      {'$', Ignored},      {'(', Ignored},      {')', Ignored},
    {'*', Ignored},      {'+', Ignored},      {'l', Ignored},
    {'X', Ignored},  // the link's command sent without pings
};

}  // namespace

CommandRows TextCashCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
