// The emulated printer's documents, registers and answers.
#include "printer.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace fpemu {
namespace {

// Command results of the status byte's low nibble.
constexpr uint8_t kInvalid = 1;
constexpr uint8_t kIllegal = 2;
constexpr uint8_t kSyntax = 4;
constexpr uint8_t kOverflow = 5;
constexpr uint8_t kZero = 6;
constexpr uint8_t kNoVoid = 7;
constexpr uint8_t kInsufficient = 8;
constexpr uint8_t kTaxGroup = 9;

constexpr int kFreeTextWidth = 36;     // text field of the free sale
constexpr int kCodeWidth = 20;         // code text of the extended sale
constexpr int kDescWidth = 30;         // description and extra lines of the extended sale
constexpr size_t kMaxPrintText = 64;   // longest free-text line taken
constexpr size_t kMaxJournal = 100000; // documents kept (oldest half dropped)
constexpr int64_t kMaxCents = 999999999999LL;  // largest register value
constexpr int kDefaultPlus = 1000;     // items 1..1000 exist from the start
constexpr int64_t kDefaultPluPrice = 100;

std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  if (n < 0) return std::string();
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

std::string Money(int64_t c) {
  int64_t a = c < 0 ? -c : c;
  return Fmt("%s%lld.%02lld", c < 0 ? "-" : "", static_cast<long long>(a / 100), static_cast<long long>(a % 100));
}

std::string Qty(int64_t q) {
  int64_t a = q < 0 ? -q : q;
  return Fmt("%s%lld.%03lld", q < 0 ? "-" : "", static_cast<long long>(a / 1000), static_cast<long long>(a % 1000));
}

std::string RTrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

std::string Trim(std::string s) {
  s = RTrim(s);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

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

// A plain decimal number: optional blanks and sign, digits, optional point and
// digits. No exponents, no hex, no inf/nan: the printer reads digits only.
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

void Today(int* y, int* m, int* d) {
  time_t t = time(nullptr);
  tm lt;
  localtime_r(&t, &lt);
  *y = lt.tm_year % 100;
  *m = lt.tm_mon + 1;
  *d = lt.tm_mday;
}

}  // namespace

Printer::Printer() {
  const char* names[5] = {"Cash", "Card", "Cheque", "Voucher", "Credit"};
  for (int i = 0; i < 5; ++i) paymentNames_[i] = names[i];
  for (int i = 1; i <= kDefaultPlus; ++i) items_[i] = Item{Fmt("Item %d", i), kDefaultPluPrice, '1'};
}

void Printer::AddItem(int number, const std::string& name, int64_t priceCents, char vat) {
  items_[number] = Item{name, priceCents, vat};
}

void Printer::SetPaymentName(int type, const std::string& name) {
  if (type >= 0 && type < 5) paymentNames_[type] = name.substr(0, 10);
}

uint8_t Printer::State() const {
  switch (doc_.type) {
    case DocType::None: return 0;
    case DocType::NonFiscal: return 6;
    default:
      if (!doc_.anyPayment) return 4;
      return Due() > 0 ? 5 : 7;
  }
}

int64_t Printer::Total() const {
  int64_t t = 0;
  for (int64_t g : doc_.groups) t += g;
  return t;
}

std::string Printer::StatusBytes() const {
  // Bit 7 is always set, so no status byte is ever a line feed.
  std::string s(6, static_cast<char>(0x80));
  bool dayOpen = dayReceipts_ + dayRefundCount_ > 0 || dayCashIn_ != 0 || dayCashOut_ != 0;
  s[0] = static_cast<char>(0x80 | (paperOut_ ? 0x01 : 0));
  s[1] = static_cast<char>(0x80 | (dayOpen ? 0x10 : 0));
  s[2] = static_cast<char>(0x80 | (doc_.type == DocType::NonFiscal ? 0x01 : 0) | (FiscalOpen() ? 0x02 : 0) |
                           (doc_.type == DocType::Refund ? 0x04 : 0) | (doc_.type == DocType::Invoice ? 0x08 : 0));
  s[3] = static_cast<char>(0x80 | (doc_.anyPayment ? 0x01 : 0) | (FiscalOpen() && doc_.anyPayment && Due() <= 0 ? 0x02 : 0));
  return s;
}

PrintedDocument Printer::Current() const {
  return doc_.type == DocType::None ? PrintedDocument() : doc_.paper;
}

Totals Printer::GetTotals() const {
  Totals t;
  t.lastReceipt = lastReceipt_;
  t.lastRefund = lastRefund_;
  t.zReports = zNumber_;
  t.dailyReceipts = dayReceipts_;
  t.dailyRefunds = dayRefundCount_;
  int64_t s = 0, r = 0;
  for (int g = 0; g < 8; ++g) {
    s += daySales_[g];
    r += dayRefunds_[g];
  }
  t.dailySales = s / 100.0;
  t.dailyRefundTotal = r / 100.0;
  t.cashIn = dayCashIn_ / 100.0;
  t.cashOut = dayCashOut_ / 100.0;
  return t;
}

void Printer::Emit(PrintedDocument paper) {
  if (journal_.size() >= kMaxJournal)
    journal_.erase(journal_.begin(), journal_.begin() + static_cast<long>(journal_.size() / 2));
  journal_.push_back(paper);
  if (onPrinted) onPrinted(journal_.back());
}

void Printer::Finish(bool cancelled) {
  PrintedDocument& p = doc_.paper;
  if (cancelled) p.lines.push_back("CANCELLED");
  p.closed = true;
  p.cancelled = cancelled;
  if (FiscalOpen()) {
    lastClosedNumber_ = p.number;
    for (int g = 0; g < 8; ++g) lastClosedGroups_[g] = cancelled ? 0 : doc_.groups[g];
    lastChange_ = cancelled ? 0 : std::max<int64_t>(0, doc_.paid - Total());
    if (!cancelled) {
      bool refund = doc_.type == DocType::Refund;
      int64_t sign = refund ? -1 : 1;
      for (int g = 0; g < 8; ++g) (refund ? dayRefunds_ : daySales_)[g] += doc_.groups[g];
      (refund ? dayRefundCount_ : dayReceipts_)++;
      for (const auto& it : doc_.items) {
        dayItems_[it.first].first += sign * it.second.first;
        dayItems_[it.first].second += sign * it.second.second;
      }
      for (const auto& d : doc_.departments) dayDepartments_[d.first] += sign * d.second;
      auto& op = dayOperators_[doc_.operatorNo];
      op.first++;
      op.second += sign * Total();
      hasLastFiscal_ = true;
      lastFiscal_ = p;
    }
  }
  Emit(p);
  doc_ = OpenDoc();
}

Answer Printer::Execute(uint8_t command, const std::string& data) {
  switch (command) {
    case ' ': return Data(StatusBytes());
    case '0': return OpenFiscal(data);
    case '.': return OpenNonFiscal(data);
    case '1':
    case '<':
    case '=': return SellFree(command, data);
    case '2': return SellPlu(data);
    case '4': return SellDepartment(data);
    case '3': return Subtotal(data);
    case '5': return Pay(data);
    case '6': return EndFiscal();
    case '7': return FreeText(data);
    case '8': return CloseFiscal();
    case '9': return CancelFiscal();
    case '/': return CloseNonFiscal();
    case ':': return Duplicate(data);
    case ';': return Cash(data);
    case '%':
      display1_ = RTrim(data.substr(0, 20));
      return Status(0);
    case '&':
      display2_ = RTrim(data.substr(0, 20));
      return Status(0);
    case 0x27:
      display1_ = RTrim(data.substr(0, 20));
      display2_ = data.size() > 20 ? RTrim(data.substr(20, 20)) : std::string();
      return Status(0);
    case '|':
    case 0x7F:
    case '~':
    case 'v':
    case '}':
    case 'x':
    case 'y':
    case 'z':
    case '{':
    case 'w': return Report(command, data);
    case 'r': return ReceiptState();
    case 'P': return SetInvoiceRange(data);
    // Commands without data that this printer takes and ignores.
    case '"':
    case '$':
    case '(':
    case ')':
    case '*':
    case '+':
    case 'l':
    case 'X': return Status(0);
    default: return Info(command, data);
  }
}

Answer Printer::OpenFiscal(const std::string& data) {
  if (doc_.type != DocType::None) return Status(Refuse(kIllegal));
  std::vector<std::string> f = Split(data, ';');
  if (f.size() < 5) return Status(Refuse(kSyntax));
  long op = 0;
  if (!Unsigned(Trim(f[0]), 20, &op) || op < 1) return Status(Refuse(kSyntax));
  OpenDoc d;
  d.operatorNo = static_cast<int>(op);
  std::vector<std::string> lines;
  if (f.size() == 10 && f[2] == "0" && f[3] == "0" && f[4] == "1") {
    d.type = DocType::Invoice;
    d.paper.kind = "invoice";
    const char* labels[5] = {"BUYER", "CONTACT", "COMPANY ID", "VAT NO", "ADDRESS"};
    lines.push_back(Fmt("INVOICE NO %010d", lastInvoice_ + 1));
    for (int i = 0; i < 5; ++i)
      if (!Trim(f[5 + i]).empty()) lines.push_back(std::string(labels[i]) + ": " + Trim(f[5 + i]));
  } else if (f.size() == 12 && f[3] == "0" && (f[4] == "1" || f[4] == "3")) {
    long type = 0;
    if (!Unsigned(f[2], 7, &type)) return Status(Refuse(kSyntax));
    d.type = DocType::Document;
    d.paper.kind = "document";
    lines.push_back(Fmt("DOCUMENT TYPE %ld", type));
    const char* labels[7] = {"BUYER", "BUYER", "BUYER", "VAT NO", nullptr, "REF RECEIPT", "REF DATE"};
    for (int i = 0; i < 7; ++i)
      if (labels[i] && !Trim(f[5 + i]).empty()) lines.push_back(std::string(labels[i]) + ": " + Trim(f[5 + i]));
  } else {
    long flags = 0;
    if (f[2].size() != 1 || f[3].size() != 1 || !Unsigned(f[4], 7, &flags)) return Status(Refuse(kSyntax));
    if (flags & 1) return Status(Refuse(kSyntax));
    d.type = (flags & 4) ? DocType::Refund : DocType::Fiscal;
    d.paper.kind = (flags & 4) ? "refund" : "fiscal";
    // client reference and referenced receipt: what follows the fifth field
    size_t pos = 0;
    for (int i = 0; i < 5; ++i) pos = data.find(';', pos) + 1;
    if (pos != 0 && f.size() > 5) {
      std::string rest = data.substr(pos);
      size_t semi = rest.find(';');
      std::string client = Trim(rest.substr(0, semi));
      std::string ref = semi == std::string::npos ? std::string() : Trim(rest.substr(semi + 1));
      if (!client.empty()) lines.push_back("CLIENT " + client);
      if (!ref.empty()) lines.push_back("REFUND OF RECEIPT " + ref);
    }
  }
  if (d.type == DocType::Refund) d.paper.number = ++lastRefund_;
  else d.paper.number = ++lastReceipt_;
  if (d.type == DocType::Invoice) ++lastInvoice_;
  d.paper.lines = lines;
  doc_ = d;
  return Status(0);
}

Answer Printer::OpenNonFiscal(const std::string& data) {
  if (doc_.type != DocType::None) return Status(Refuse(kIllegal));
  if (data.empty() || data[0] < '1' || data[0] > '9' || (data.size() > 1 && data[1] != ';'))
    return Status(Refuse(kSyntax));
  doc_ = OpenDoc();
  doc_.type = DocType::NonFiscal;
  doc_.paper.kind = "nonfiscal";
  doc_.paper.number = ++lastNonFiscal_;
  doc_.operatorNo = data[0] - '0';
  return Data(Fmt("%06d", doc_.paper.number));
}

// "adjustment" is the text after the quantity: empty, ",<percent>%" or ":<amount>".
Answer Printer::Sale(const std::string& text, char vat, int64_t price, int64_t qty, bool isVoid,
                     const std::string& adjustment, bool percentOnly, int plu, int department) {
  if (!FiscalOpen() || doc_.anyPayment) return Status(Refuse(kIllegal));
  if (vat < '0' || vat > '7') return Status(Refuse(kTaxGroup));
  if (qty < 0) return Status(Refuse(kSyntax));
  if (qty == 0 || price == 0) return Status(Refuse(kZero));
  if (price < 0) {
    price = -price;
    isVoid = !isVoid;
  }
  long double amountL = static_cast<long double>(price) * qty / 1000.0L;
  if (amountL > kMaxCents) return Status(Refuse(kOverflow));
  int64_t amount = std::llround(amountL);
  int64_t adj = 0;
  std::string adjLine;
  if (!adjustment.empty()) {
    if (adjustment[0] == ',' || percentOnly) {
      std::string p = adjustment[0] == ',' ? adjustment.substr(1) : adjustment;
      if (!p.empty() && p.back() == '%') p.pop_back();
      long double pct;
      if (!Decimal(p, &pct) || pct < -100 || pct > 999) return Status(Refuse(kSyntax));
      adj = std::llround(amount * pct / 100);
      adjLine = Fmt("%s %.2f%% = %s", pct < 0 ? "DISCOUNT" : "SURCHARGE", static_cast<double>(pct), Money(adj).c_str());
    } else if (adjustment[0] == ':') {
      if (!Cents(adjustment.substr(1), &adj)) return Status(Refuse(kSyntax));
      adjLine = Fmt("%s = %s", adj < 0 ? "DISCOUNT" : "SURCHARGE", Money(adj).c_str());
    } else {
      return Status(Refuse(kSyntax));
    }
  }
  int64_t line = amount + adj;
  if (line < 0) return Status(Refuse(kOverflow));
  if (line > kMaxCents || Total() + line > kMaxCents) return Status(Refuse(kOverflow));
  int g = vat - '0';
  if (isVoid) {
    if (doc_.groups[g] - line < 0) return Status(Refuse(kNoVoid));
    line = -line;
  }
  doc_.groups[g] += line;
  doc_.anySale = true;
  if (plu > 0) {
    doc_.items[plu].first += isVoid ? -qty : qty;
    doc_.items[plu].second += line;
  }
  if (department >= 0) doc_.departments[department] += line;
  Print(Fmt("%s%s %s x %s = %s %c", isVoid ? "VOID " : "", RTrim(text).c_str(), Qty(qty).c_str(), Money(price).c_str(),
            Money(isVoid ? -(amount) : amount).c_str(), vat));
  if (!adjLine.empty()) Print(adjLine);
  return Status(0);
}

namespace {
// Splits "price*quantity<adjustment>" (adjustment starting at ',' or ':').
bool PriceQty(const std::string& s, std::string* price, std::string* qty, std::string* adj) {
  size_t star = s.find('*');
  if (star == std::string::npos) return false;
  *price = s.substr(0, star);
  std::string rest = s.substr(star + 1);
  size_t a = rest.find_first_of(",:");
  *qty = rest.substr(0, a);
  *adj = a == std::string::npos ? std::string() : rest.substr(a);
  return true;
}
}  // namespace

Answer Printer::SellFree(uint8_t command, const std::string& data) {
  if (command == '1' && !(data.size() > 38 && data[kFreeTextWidth] == ';' && data[kFreeTextWidth + 2] == ';'))
    return SellExtended(data);
  if (data.size() <= 38 || data[kFreeTextWidth] != ';' || data[kFreeTextWidth + 2] != ';')
    return Status(Refuse(kSyntax));
  std::string text = data.substr(0, kFreeTextWidth);
  char vat = data[kFreeTextWidth + 1];
  std::string priceS, qtyS, adj;
  if (!PriceQty(data.substr(kFreeTextWidth + 3), &priceS, &qtyS, &adj)) return Status(Refuse(kSyntax));
  int64_t price, qty;
  if (!Cents(priceS, &price)) return Status(Refuse(kSyntax));
  if (command == '=') {
    size_t slash = qtyS.find('/');
    long num, den;
    if (slash == std::string::npos || !Unsigned(qtyS.substr(0, slash), 999999999, &num) ||
        !Unsigned(qtyS.substr(slash + 1), 999999999, &den) || den == 0)
      return Status(Refuse(kSyntax));
    qty = std::llround(num * 1000.0L / den);
  } else if (!Thousandths(qtyS, &qty)) {
    return Status(Refuse(kSyntax));
  }
  bool isVoid = command == '<';
  if (isVoid && price < 0) price = -price;
  return Sale(text, vat, price, qty, isVoid, adj, false, 0, -1);
}

Answer Printer::SellExtended(const std::string& data) {
  // code(20);description(30)[$line(30)]...;vat;pp%;price[*qty][,adj]
  if (data.size() < kCodeWidth + 1 + kDescWidth + 1 || data[kCodeWidth] != ';') return Status(Refuse(kSyntax));
  std::string code = Trim(data.substr(0, kCodeWidth));
  std::string desc = data.substr(kCodeWidth + 1, kDescWidth);
  size_t pos = kCodeWidth + 1 + kDescWidth;
  std::vector<std::string> extra;
  while (pos < data.size() && data[pos] == '$') {
    if (pos + 1 + kDescWidth > data.size()) return Status(Refuse(kSyntax));
    std::string l = RTrim(data.substr(pos + 1, kDescWidth));
    if (!l.empty()) extra.push_back(l);
    pos += 1 + kDescWidth;
  }
  if (pos + 7 > data.size() || data[pos] != ';' || data[pos + 2] != ';' || data[pos + 5] != '%' ||
      data[pos + 6] != ';')
    return Status(Refuse(kSyntax));
  char vat = data[pos + 1];
  long pct = 0;
  if (!Unsigned(Trim(data.substr(pos + 3, 2)), 99, &pct)) return Status(Refuse(kSyntax));
  std::string rest = data.substr(pos + 7);
  size_t comma = rest.find(',');
  std::string adj = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
  rest = rest.substr(0, comma);
  size_t star = rest.find('*');
  int64_t price, qty = 1000;
  if (!Cents(rest.substr(0, star), &price)) return Status(Refuse(kSyntax));
  if (star != std::string::npos && !Thousandths(rest.substr(star + 1), &qty)) return Status(Refuse(kSyntax));
  size_t before = doc_.paper.lines.size();
  Answer a = Sale(code.empty() ? desc : code + " " + RTrim(desc), vat, price, qty, false, adj, true, 0, -1);
  if (a.status == 0) {
    auto at = doc_.paper.lines.begin() + static_cast<long>(before) + 1;
    doc_.paper.lines.insert(at, extra.begin(), extra.end());
    if (pct > 0) Print(Fmt("ISC %ld%%", pct));
  }
  return a;
}

Answer Printer::SellPlu(const std::string& data) {
  // +NNNNN[$price]*qty[adj]
  if (data.size() < 8 || (data[0] != '+' && data[0] != '-')) return Status(Refuse(kSyntax));
  long number;
  if (!Unsigned(data.substr(1, 5), 99999, &number)) return Status(Refuse(kSyntax));
  std::string rest = data.substr(6);
  std::string priceS, qtyS, adj;
  if (!PriceQty(rest[0] == '$' ? rest.substr(1) : "*" + rest.substr(1), &priceS, &qtyS, &adj) ||
      (rest[0] != '$' && rest[0] != '*'))
    return Status(Refuse(kSyntax));
  auto it = items_.find(static_cast<int>(number));
  if (it == items_.end()) return Status(Refuse(kIllegal));
  int64_t price = it->second.price, qty;
  if (rest[0] == '$' && !Cents(priceS, &price)) return Status(Refuse(kSyntax));
  if (!Thousandths(qtyS, &qty)) return Status(Refuse(kSyntax));
  return Sale(it->second.name, it->second.vat, price, qty, data[0] == '-', adj, false, static_cast<int>(number), -1);
}

Answer Printer::SellDepartment(const std::string& data) {
  if (data.size() <= 38 || data[kFreeTextWidth] != ';' || data[kFreeTextWidth + 2] != ';')
    return Status(Refuse(kSyntax));
  int dept = static_cast<uint8_t>(data[kFreeTextWidth + 1]) - 0x80;
  if (dept < 0 || dept > 99) return Status(Refuse(kSyntax));
  std::string priceS, qtyS, adj;
  int64_t price, qty;
  if (!PriceQty(data.substr(kFreeTextWidth + 3), &priceS, &qtyS, &adj) || !Cents(priceS, &price) ||
      !Thousandths(qtyS, &qty))
    return Status(Refuse(kSyntax));
  return Sale(data.substr(0, kFreeTextWidth), '1', price, qty, false, adj, false, 0, dept);
}

Answer Printer::Subtotal(const std::string& data) {
  if (!FiscalOpen()) return Status(Refuse(kIllegal));
  if (data.size() < 3 || data[1] != ';' || (data[0] != '0' && data[0] != '1') || (data[2] != '0' && data[2] != '1'))
    return Status(Refuse(kSyntax));
  std::string adj = data.substr(3);
  size_t variant = adj.find(';');
  if (variant != std::string::npos) adj = adj.substr(0, variant);
  if (adj.empty()) {
    if (doc_.anyPayment && Due() <= 0) return Status(Refuse(kIllegal));
    if (data[0] == '1') Print("SUBTOTAL " + Money(Total()));
    return Data(Money(Due()));
  }
  if (doc_.anyPayment) return Status(Refuse(kIllegal));
  int64_t total = Total();
  if (total <= 0) return Status(Refuse(kIllegal));
  int64_t amount = 0;
  std::string line;
  if (adj[0] == ',') {
    std::string p = adj.substr(1);
    if (!p.empty() && p.back() == '%') p.pop_back();
    long double pct;
    if (!Decimal(p, &pct) || pct < -100 || pct > 999.99L) return Status(Refuse(kSyntax));
    amount = std::llround(total * pct / 100);
    line = Fmt("%s %.2f%% = %s", pct < 0 ? "DISCOUNT" : "SURCHARGE", static_cast<double>(pct), Money(amount).c_str());
  } else if (adj[0] == ':') {
    if (!Cents(adj.substr(1), &amount)) return Status(Refuse(kSyntax));
    line = Fmt("%s = %s", amount < 0 ? "DISCOUNT" : "SURCHARGE", Money(amount).c_str());
  } else {
    return Status(Refuse(kSyntax));
  }
  if (total + amount < 0) return Status(Refuse(kOverflow));
  if (total + amount > kMaxCents) return Status(Refuse(kOverflow));
  // spread over the groups by their share; the last group takes the rounding
  int last = -1;
  for (int g = 0; g < 8; ++g)
    if (doc_.groups[g] > 0) last = g;
  int64_t spread = 0;
  for (int g = 0; g < 8; ++g) {
    if (doc_.groups[g] <= 0) continue;
    int64_t part = g == last ? amount - spread
                             : std::llround(static_cast<long double>(amount) * doc_.groups[g] / total);
    doc_.groups[g] += part;
    spread += part;
  }
  if (data[0] == '1') Print("SUBTOTAL " + Money(total));
  Print(line);
  return Data(Money(Due()));
}

Answer Printer::Pay(const std::string& data) {
  if (!FiscalOpen()) return Status(Refuse(kIllegal));
  std::vector<std::string> f = Split(data, ';');
  if (f.size() < 3 || f.size() > 4) return Status(Refuse(kSyntax));
  long type;
  if (!Unsigned(f[0], 4, &type) || (f[1] != "0" && f[1] != "1")) return Status(Refuse(kSyntax));
  if (f.size() == 3 && f[2] == "-") {  // take back the payments, back to selling
    if (!doc_.anyPayment) return Status(Refuse(kNoVoid));
    doc_.paid = 0;
    doc_.anyPayment = false;
    doc_.totalPrinted = false;
    Print("PAYMENTS VOIDED");
    return Status(0);
  }
  if (doc_.anyPayment && Due() <= 0) return Status(Refuse(kIllegal));
  int64_t due = Due();
  int64_t amount;
  if (f[2] == "\"") {
    if (f.size() != 4) return Status(Refuse(kSyntax));
    amount = due;
  } else if (!Cents(f[2], &amount) || amount < 0) {
    return Status(Refuse(kSyntax));
  }
  if (amount == 0) amount = due;  // no amount: the rest
  if (amount > kMaxCents) return Status(Refuse(kOverflow));
  if (type != 0 && amount > due) return Status(Refuse(kInsufficient));
  if (!doc_.totalPrinted) {
    Print("TOTAL " + Money(Total()));
    doc_.totalPrinted = true;
  }
  Print(RTrim(paymentNames_[type]) + " " + Money(amount));
  doc_.paid += amount;
  doc_.anyPayment = true;
  return Status(0);
}

Answer Printer::CloseFiscal() {
  if (!FiscalOpen()) return Status(Refuse(kIllegal));
  if (Due() > 0) return Status(Refuse(kIllegal));
  if (!doc_.totalPrinted) Print("TOTAL " + Money(Total()));
  if (doc_.paid > Total()) Print("CHANGE " + Money(doc_.paid - Total()));
  Finish(false);
  return Status(0);
}

Answer Printer::CancelFiscal() {
  if (!FiscalOpen() || doc_.anyPayment) return Status(Refuse(kIllegal));
  Finish(true);
  return Status(0);
}

Answer Printer::EndFiscal() {
  if (!FiscalOpen()) return Status(Refuse(kIllegal));
  int64_t due = Due();
  if (due > 0) {
    if (!doc_.totalPrinted) {
      Print("TOTAL " + Money(Total()));
      doc_.totalPrinted = true;
    }
    Print(RTrim(paymentNames_[0]) + " " + Money(due));
    doc_.paid += due;
    doc_.anyPayment = true;
  }
  return CloseFiscal();
}

Answer Printer::CloseNonFiscal() {
  if (doc_.type != DocType::NonFiscal) return Status(Refuse(kIllegal));
  Finish(false);
  return Status(0);
}

Answer Printer::FreeText(const std::string& data) {
  if (doc_.type == DocType::None) return Status(Refuse(kIllegal));
  if (data.size() > kMaxPrintText) return Status(Refuse(kSyntax));
  Print(RTrim(data));
  return Status(0);
}

Answer Printer::Duplicate(const std::string& data) {
  if (doc_.type != DocType::None) return Status(Refuse(kIllegal));
  const PrintedDocument* src = nullptr;
  if (data.empty()) {
    if (hasLastFiscal_) src = &lastFiscal_;
  } else {
    std::vector<std::string> f = Split(data, ';');
    long number;
    if (f.size() < 2 || !Unsigned(f[0], 9999999, &number)) return Status(Refuse(kSyntax));
    for (auto it = journal_.rbegin(); it != journal_.rend(); ++it)
      if (it->number == number && !it->cancelled &&
          (it->kind == "fiscal" || it->kind == "refund" || it->kind == "invoice" || it->kind == "document")) {
        src = &*it;
        break;
      }
  }
  if (!src) return Status(Refuse(kIllegal));
  PrintedDocument d = *src;
  d.title = d.kind;
  d.kind = "duplicate";
  d.lines.insert(d.lines.begin(), "DUPLICATE");
  Emit(d);
  return Status(0);
}

Answer Printer::Cash(const std::string& data) {
  // op;pwd(4);type;amount[;@text]
  if (FiscalOpen()) return Status(Refuse(kIllegal));
  if (data.size() < 10 || data[0] < '1' || data[0] > '9' || data[1] != ';' || data[6] != ';' || data[8] != ';')
    return Status(Refuse(kSyntax));
  uint8_t type = static_cast<uint8_t>(data[7]);
  if (!(type >= '0' && type <= '9') && type < 0x80) return Status(Refuse(kSyntax));
  std::string rest = data.substr(9);
  std::string text;
  size_t semi = rest.find(';');
  if (semi != std::string::npos) {
    if (semi + 1 >= rest.size() || rest[semi + 1] != '@') return Status(Refuse(kSyntax));
    text = RTrim(rest.substr(semi + 2));
    rest = rest.substr(0, semi);
  }
  int64_t amount;
  if (!Cents(rest, &amount)) return Status(Refuse(kSyntax));
  if (amount == 0) return Status(Refuse(kZero));
  if (amount > kMaxCents || -amount > kMaxCents) return Status(Refuse(kOverflow));
  std::string line = (amount > 0 ? "CASH IN " : "CASH OUT ") + Money(amount > 0 ? amount : -amount);
  if (!text.empty()) line += " " + text;
  (amount > 0 ? dayCashIn_ : dayCashOut_) += amount > 0 ? amount : -amount;
  if (doc_.type == DocType::NonFiscal) {
    Print(line);
  } else {
    PrintedDocument d;
    d.kind = "cash";
    d.number = ++lastNonFiscal_;
    d.lines.push_back(line);
    d.closed = true;
    Emit(d);
  }
  return Status(0);
}

Answer Printer::Report(uint8_t command, const std::string& data) {
  if (doc_.type != DocType::None) return Status(Refuse(kIllegal));
  PrintedDocument r;
  r.kind = "report";
  r.closed = true;
  bool zero = data == "Z";
  bool plainXZ = data == "X" || data == "Z";
  switch (command) {
    case '|':
    case 0x7F: {
      if (!data.empty() && data[0] == 'E') {
        long n = 0;
        if (data.size() > 1 && !Unsigned(data.substr(1), 9999, &n)) return Status(Refuse(kSyntax));
        r.title = "REPORT E";
        break;
      }
      if (!plainXZ) return Status(Refuse(kSyntax));
      r.title = zero ? "DAILY Z REPORT" : "DAILY X REPORT";
      int64_t sales = 0, refunds = 0;
      for (int g = 0; g < 8; ++g) {
        if (daySales_[g] != 0) r.lines.push_back(Fmt("GROUP %d %s", g, Money(daySales_[g]).c_str()));
        sales += daySales_[g];
        refunds += dayRefunds_[g];
      }
      r.lines.push_back("TOTAL " + Money(sales));
      r.lines.push_back(Fmt("RECEIPTS %d", dayReceipts_));
      r.lines.push_back(Fmt("REFUNDS %d %s", dayRefundCount_, Money(refunds).c_str()));
      r.lines.push_back("CASH IN " + Money(dayCashIn_));
      r.lines.push_back("CASH OUT " + Money(dayCashOut_));
      if (zero) {
        ZRecord z{};
        z.number = ++zNumber_;
        Today(&z.year, &z.month, &z.day);
        for (int g = 0; g < 8; ++g) z.groups[g] = daySales_[g];
        z.refunds = refunds;
        z.receipts = dayReceipts_;
        fiscalMemory_.push_back(z);
        r.number = z.number;
        r.lines.push_back(Fmt("Z NUMBER %04d", z.number));
        for (int g = 0; g < 8; ++g) daySales_[g] = dayRefunds_[g] = 0;
        dayReceipts_ = dayRefundCount_ = 0;
        dayCashIn_ = dayCashOut_ = 0;
        dayOperators_.clear();
      }
      break;
    }
    case '~':
      if (!plainXZ) return Status(Refuse(kSyntax));
      r.title = zero ? "ITEM Z REPORT" : "ITEM X REPORT";
      for (const auto& it : dayItems_) {
        auto item = items_.find(it.first);
        r.lines.push_back(Fmt("%05d %s %s %s", it.first, item == items_.end() ? "" : item->second.name.c_str(),
                              Qty(it.second.first).c_str(), Money(it.second.second).c_str()));
      }
      if (zero) dayItems_.clear();
      break;
    case 'v':
      if (!plainXZ) return Status(Refuse(kSyntax));
      r.title = zero ? "DEPARTMENT Z REPORT" : "DEPARTMENT X REPORT";
      for (const auto& d : dayDepartments_) r.lines.push_back(Fmt("DEPT %02d %s", d.first, Money(d.second).c_str()));
      if (zero) dayDepartments_.clear();
      break;
    case '}': {
      if (data.size() != 3 || (data[0] != 'X' && data[0] != 'Z') || data[1] != ';' || data[2] < '0' || data[2] > '9')
        return Status(Refuse(kSyntax));
      int op = data[2] - '0';
      r.title = Fmt("OPERATOR %c REPORT %d", data[0], op);
      for (const auto& o : dayOperators_)
        if (op == 0 || o.first == op)
          r.lines.push_back(Fmt("OPERATOR %d RECEIPTS %d %s", o.first, o.second.first, Money(o.second.second).c_str()));
      if (data[0] == 'Z') {
        if (op == 0) dayOperators_.clear();
        else dayOperators_.erase(op);
      }
      break;
    }
    case 'x':
    case 'y': {
      long a, b;
      if (data.size() != 9 || data[4] != ';' || !Unsigned(data.substr(0, 4), 9999, &a) ||
          !Unsigned(data.substr(5, 4), 9999, &b) || a > b)
        return Status(Refuse(kSyntax));
      r.title = Fmt("%sBLOCKS REPORT %04ld-%04ld", command == 'x' ? "DETAILED " : "", a, b);
      for (const auto& z : fiscalMemory_)
        if (z.number >= a && z.number <= b) {
          int64_t t = 0;
          for (int g = 0; g < 8; ++g) t += z.groups[g];
          r.lines.push_back(Fmt("Z %04d %02d-%02d-%02d TOTAL %s", z.number, z.day, z.month, z.year, Money(t).c_str()));
          if (command == 'x')
            for (int g = 0; g < 8; ++g)
              if (z.groups[g]) r.lines.push_back(Fmt("  GROUP %d %s", g, Money(z.groups[g]).c_str()));
        }
      break;
    }
    case 'z':
    case '{': {
      long v[6];
      if (data.size() != 13 || data[6] != ';') return Status(Refuse(kSyntax));
      for (int i = 0; i < 6; ++i)
        if (!Unsigned(data.substr(static_cast<size_t>(i < 3 ? i * 2 : 7 + (i - 3) * 2), 2), 99, &v[i]))
          return Status(Refuse(kSyntax));
      for (int i : {0, 3})
        if (v[i] < 1 || v[i] > 31 || v[i + 1] < 1 || v[i + 1] > 12) return Status(Refuse(kSyntax));
      long from = v[2] * 10000 + v[1] * 100 + v[0], to = v[5] * 10000 + v[4] * 100 + v[3];
      if (from > to) return Status(Refuse(kSyntax));
      r.title = Fmt("%sDATES REPORT %02ld-%02ld-%02ld %02ld-%02ld-%02ld", command == 'z' ? "DETAILED " : "", v[0], v[1],
                    v[2], v[3], v[4], v[5]);
      for (const auto& z : fiscalMemory_) {
        long d = z.year * 10000L + z.month * 100L + z.day;
        if (d < from || d > to) continue;
        int64_t t = 0;
        for (int g = 0; g < 8; ++g) t += z.groups[g];
        r.lines.push_back(Fmt("Z %04d %02d-%02d-%02d TOTAL %s", z.number, z.day, z.month, z.year, Money(t).c_str()));
        if (command == 'z')
          for (int g = 0; g < 8; ++g)
            if (z.groups[g]) r.lines.push_back(Fmt("  GROUP %d %s", g, Money(z.groups[g]).c_str()));
      }
      break;
    }
    case 'w':
      r.title = "REPORT W";
      break;
  }
  Emit(r);
  return Status(0);
}

Answer Printer::ReceiptState() const {
  if (FiscalOpen()) {
    const int64_t* a = doc_.groups;
    bool paidUp = doc_.anyPayment && Due() <= 0;
    char f[7] = {doc_.type == DocType::Refund ? '1' : '0',
                 doc_.type == DocType::Invoice ? '1' : '0',
                 doc_.type == DocType::Document ? '1' : '0',
                 doc_.anyPayment ? '1' : '0',
                 paidUp ? '1' : '0',
                 '0',
                 '0'};
    int64_t change = paidUp ? doc_.paid - Total() : 0;
    return Data(Fmt("1;%d;%s;%s;%s;%c;%c;%c;%c;%c;%c;%c;%s;0;%s;%s;%s;%s;%s", doc_.paper.number, Money(a[0]).c_str(),
                    Money(a[1]).c_str(), Money(a[2]).c_str(), f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                    Money(change).c_str(), Money(a[3]).c_str(), Money(a[4]).c_str(), Money(a[5]).c_str(),
                    Money(a[6]).c_str(), Money(a[7]).c_str()));
  }
  // No receipt open: the last one, with its change at character 56.
  std::string s = Fmt("0;%07d;", lastClosedNumber_ % 10000000);
  for (int g = 0; g < 4; ++g) {
    int64_t v = lastClosedGroups_[g];
    if (v < 0 || v > 999999999) v = 0;  // keep the fields at their width
    s += Fmt("%07lld.%02lld;", static_cast<long long>(v / 100), static_cast<long long>(v % 100));
  }
  s += "0;";
  return Data(s + Money(lastChange_) + ";0;");
}

Answer Printer::SetInvoiceRange(const std::string& data) {
  if (doc_.type != DocType::None) return Status(Refuse(kIllegal));
  if (data.size() != 21 || data[10] != ';') return Status(Refuse(kSyntax));
  invoiceStart_ = data.substr(0, 10);
  invoiceEnd_ = data.substr(11, 10);
  return Status(0);
}

Answer Printer::Info(uint8_t command, const std::string& data) const {
  switch (command) {
    case 'q': return Data(Fmt("%d;%d;", lastReceipt_, lastRefund_));
    case 'd': {
      std::string s;
      for (const auto& n : paymentNames_) s += Fmt("%-10.10s;", n.c_str());
      return Data(s);
    }
    case 'a': {
      int clients = 0;
      return Data(Fmt("%-26.26s;%05u;%05d;%04d", "FP EMULATOR ITEM DATABASE", static_cast<unsigned>(itemDbId_),
                      static_cast<int>(items_.size() % 100000), clients));
    }
    case 'b': return Data("00.00%;20.00%;09.00%;00.00%;00.00%;00.00%;00.00%;00.00%");
    case 'c': return Data(Fmt("%d", zNumber_));
    case '!': return Data("FP EMULATOR 1.0");
    case '`': return Data("EM;000000000001;");
    case 'f': return Data(std::string("0") + std::string(4, static_cast<char>(0x80)));
    case 'h': {
      time_t t = time(nullptr);
      tm lt;
      localtime_r(&t, &lt);
      return Data(Fmt("%02d-%02d-%02d %02d:%02d", lt.tm_mday, lt.tm_mon + 1, lt.tm_year % 100, lt.tm_hour, lt.tm_min));
    }
    case 'i': {
      if (data.size() != 1) return Status(Refuse(kSyntax));
      static const char* header[4] = {"EMULATED SHOP", "1 MAIN STREET", "", "THANK YOU"};
      int line = static_cast<uint8_t>(data[0]) - '0';
      const char* text = line >= 0 && line < 4 ? header[line] : "";
      return Data(data + Fmt(";%-38s;", text));
    }
    case 'j': {
      if (data.size() != 1 || data[0] < '1' || data[0] > '9') return Status(Refuse(kSyntax));
      return Data(Fmt("%c;%-20s;%-4s", data[0], Fmt("Operator %c", data[0]).c_str(), "0000"));
    }
    case 's': {
      int y, m, d;
      Today(&y, &m, &d);
      return Data(Fmt("%02d-%02d-%02d;%d;%d", d, m, y, dayReceipts_, dayRefundCount_));
    }
    case 't': return Data(Fmt("%d;", dayReceipts_ + dayRefundCount_));
    case 'g': {
      if (data.size() == 6 || data == "0") {
        std::string t;
        for (int i = 0; i < 16; ++i) t += "000;";
        return Data(t);
      }
      long dept;
      if (data.size() != 2 || !Unsigned(data, 99, &dept)) return Status(Refuse(kSyntax));
      auto it = dayDepartments_.find(static_cast<int>(dept));
      int64_t v = it == dayDepartments_.end() ? 0 : it->second;
      int y, m, d;
      Today(&y, &m, &d);
      // name at 3, VAT group at 24, two values to 49, counter and date from 50
      return Data(Fmt("%02ld;%-20.20s;1;%011.2f;%011.2f;%05d;%02d-%02d-%02d 00:00;", dept,
                      Fmt("Department %02ld", dept).c_str(), v / 100.0, 0.0, 0, d, m, y));
    }
    case 'p': return Data(invoiceStart_ + ";" + invoiceEnd_);
    case '#':
      if (data != "?") return Status(Refuse(kSyntax));
      return Data("000000000000");
    default: return Status(Refuse(kInvalid));
  }
}

}  // namespace fpemu
