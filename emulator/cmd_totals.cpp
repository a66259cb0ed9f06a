// Registers and totals since the last Z report: 'm' the sales of the eight
// VAT groups, 'n' the day's totals by selector, 'o' one operator's.
//   selector 0: sales, refunds, net, cash in, cash out
//   selector 1: the day's number, then count and amount of the sales, the
//               refunds, all documents (net), cash in, cash out ('o': the
//               first three pairs)
//   selector 2: sales of groups 0..4 and the receipts
//   selector 3: refunds of groups 0..4 and the refunds
//   selector 4: sales of groups 5..7, sales, refunds
//   selector 5: receipts, refunds and the Z number ('o': the documents),
//               then when the day began ('o': the operator's last document)
//   selector 6: refunds of groups 5..7, cash in, cash out
// An operator takes no cash: his cash amounts and counts are 0.
#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

using Takings = PrinterState::Takings;

struct Cash {
  int64_t in = 0, out = 0;
  int inCount = 0, outCount = 0;
};

int64_t Sum(const int64_t (&groups)[8]) {
  int64_t t = 0;
  for (int64_t g : groups) t += g;
  return t;
}

std::string Amounts(const int64_t* a, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += (i ? ";" : "") + Money(a[i]);
  return r;
}

std::string When(time_t t) {
  tm lt;
  localtime_r(&t, &lt);
  return Fmt("%02d-%02d-%02d %02d:%02d", lt.tm_mday, lt.tm_mon + 1, lt.tm_year % 100, lt.tm_hour, lt.tm_min);
}

// The layout of one selector, or empty for a selector the printer lacks.
std::string Selected(const PrinterState& s, char selector, const Takings& t, const Cash& c, bool oneOperator) {
  const int64_t sales = Sum(t.sales), refunds = Sum(t.returned);
  switch (selector) {
    case '0': {
      const int64_t a[5] = {sales, refunds, sales - refunds, c.in, c.out};
      return Amounts(a, 5);
    }
    case '1': {
      std::string r = Fmt("%d;%d;%s;%d;%s;%d;%s", s.zNumber + 1, t.receipts, Money(sales).c_str(), t.refunds,
                          Money(refunds).c_str(), t.receipts + t.refunds, Money(sales - refunds).c_str());
      if (!oneOperator)
        r += Fmt(";%d;%s;%d;%s", c.inCount, Money(c.in).c_str(), c.outCount, Money(c.out).c_str());
      return r;
    }
    case '2': return Amounts(t.sales, 5) + Fmt(";%d", t.receipts);
    case '3': return Amounts(t.returned, 5) + Fmt(";%d", t.refunds);
    case '4': {
      const int64_t a[5] = {t.sales[5], t.sales[6], t.sales[7], sales, refunds};
      return Amounts(a, 5);
    }
    case '5':
      if (oneOperator) return Fmt("%d;", t.receipts + t.refunds) + When(t.lastDocument ? t.lastDocument : s.dayStart);
      return Fmt("%d;%d;%d;", t.receipts, t.refunds, s.zNumber) + When(s.dayStart);
    case '6': {
      const int64_t a[5] = {t.returned[5], t.returned[6], t.returned[7], c.in, c.out};
      return Amounts(a, 5);
    }
    default: return std::string();
  }
}

Takings DayTakings(const PrinterState& s) {
  Takings t;
  t.receipts = s.dayReceipts;
  t.refunds = s.dayRefundCount;
  for (int g = 0; g < 8; ++g) {
    t.sales[g] = s.daySales[g];
    t.returned[g] = s.dayRefunds[g];
  }
  return t;
}

Answer Registers(PrinterState& s, uint8_t, const std::string& data) {
  if (!data.empty()) return s.Refuse(kSyntax);
  return Data(Amounts(s.daySales, 8));
}

// The answer repeats the selector: "<selector>;<layout>".
Answer DayTotals(PrinterState& s, uint8_t, const std::string& data) {
  if (data.size() != 1) return s.Refuse(kSyntax);
  Cash c{s.dayCashIn, s.dayCashOut, s.dayCashInCount, s.dayCashOutCount};
  std::string r = Selected(s, data[0], DayTakings(s), c, false);
  if (r.empty()) return s.Refuse(kSyntax);
  return Data(data + ";" + r);
}

// "<selector>;<operator 1..9>"; the answer repeats both.
Answer OperatorTotals(PrinterState& s, uint8_t, const std::string& data) {
  if (data.size() != 3 || data[1] != ';' || data[2] < '1' || data[2] > '9' || data[0] == '0')
    return s.Refuse(kSyntax);
  auto it = s.dayOperatorTakings.find(data[2] - '0');
  std::string r = Selected(s, data[0], it == s.dayOperatorTakings.end() ? Takings() : it->second, Cash(), true);
  if (r.empty()) return s.Refuse(kSyntax);
  return Data(data + ";" + r);
}

const CommandRow kRows[] = {
    {'m', Registers},
    {'n', DayTotals},
    {'o', OperatorTotals},
};

}  // namespace

CommandRows TotalsCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
