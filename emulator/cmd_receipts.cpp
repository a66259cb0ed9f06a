// Receipts: fiscal, refund, invoice and fiscal-document receipts, the
// non-fiscal receipt, sales, subtotal, payments, closing and cancelling.
#include <cmath>

#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

// The free sale's text fills bytes 0 to 35, the VAT group sits at 37 between two ';', and price
// and quantity start at 39.
constexpr int kFreeTextWidth = 36;     // text field of the free sale
constexpr int kCodeWidth = 20;         // code text of the extended sale
constexpr int kDescWidth = 30;         // description and extra lines of the extended sale

// Three forms are told apart by field count and flag values: invoice, fiscal document, and plain
// fiscal or refund receipt.
Answer OpenFiscal(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  std::vector<std::string> f = Split(data, ';');
  if (f.size() < 5) return s.Refuse(kSyntax);
  long op = 0;
  // The operator number is read after trimming and must be 1 to 20, so 0 is refused.
  if (!Unsigned(Trim(f[0]), 20, &op) || op < 1) return s.Refuse(kSyntax);
  PrinterState::OpenDoc d;
  d.operatorNo = static_cast<int>(op);
  std::vector<std::string> lines;
  // Invoice form: exactly ten fields, with fields 2 to 4 being "0", "0" and "1". Fields 5 to 9 are
  // buyer details, each printed with its label when not blank.
  if (f.size() == 10 && f[2] == "0" && f[3] == "0" && f[4] == "1") {
    d.type = DocType::Invoice;
    d.paper.kind = "invoice";
    const char* labels[5] = {"BUYER", "CONTACT", "COMPANY ID", "VAT NO", "ADDRESS"};
    // The printed number is lastInvoice plus one. The counter itself is advanced only after the
    // form is accepted, so a refused request does not use up a number.
    lines.push_back(Fmt("INVOICE NO %010d", s.lastInvoice + 1));
    for (int i = 0; i < 5; ++i)
      if (!Trim(f[5 + i]).empty()) lines.push_back(std::string(labels[i]) + ": " + Trim(f[5 + i]));
  } else if (f.size() == 12 && f[3] == "0" && (f[4] == "1" || f[4] == "3")) {
    long type = 0;
    // Fiscal document form: twelve fields, field 3 "0", field 4 "1" or "3", and field 2 a document
    // type from 0 to 7.
    if (!Unsigned(f[2], 7, &type)) return s.Refuse(kSyntax);
    d.type = DocType::Document;
    d.paper.kind = "document";
    lines.push_back(Fmt("DOCUMENT TYPE %ld", type));
    // A null label skips field 9, so it is never printed.
    const char* labels[7] = {"BUYER", "BUYER", "BUYER", "VAT NO", nullptr, "REF RECEIPT", "REF DATE"};
    for (int i = 0; i < 7; ++i)
      if (labels[i] && !Trim(f[5 + i]).empty()) lines.push_back(std::string(labels[i]) + ": " + Trim(f[5 + i]));
  } else {
    long flags = 0;
    // Fields 2 and 3 must be one character each, and field 4 is a flag number from 0 to 7. Bit 1
    // is refused, and bit 4 makes the receipt a refund.
    if (f[2].size() != 1 || f[3].size() != 1 || !Unsigned(f[4], 7, &flags)) return s.Refuse(kSyntax);
    if (flags & 1) return s.Refuse(kSyntax);
    d.type = (flags & 4) ? DocType::Refund : DocType::Fiscal;
    d.paper.kind = (flags & 4) ? "refund" : "fiscal";
    // client reference and referenced receipt: what follows the fifth field
    size_t pos = 0;
    // This finds the byte after the fifth ';'. With only four separators the last find gives npos,
    // which wraps to 0 when one is added, and the tail is then skipped.
    for (int i = 0; i < 5; ++i) pos = data.find(';', pos) + 1;
    if (pos != 0 && f.size() > 5) {
      std::string rest = data.substr(pos);
      size_t semi = rest.find(';');
      std::string client = Trim(rest.substr(0, semi));
      // The first field of the tail is the client; everything after its ';', further separators
      // included, is the referenced receipt.
      std::string ref = semi == std::string::npos ? std::string() : Trim(rest.substr(semi + 1));
      if (!client.empty()) lines.push_back("CLIENT " + client);
      if (!ref.empty()) lines.push_back("REFUND OF RECEIPT " + ref);
    }
  }
  // Refunds take their own counter. Fiscal receipts, invoices and documents all share lastReceipt.
  if (d.type == DocType::Refund) d.paper.number = ++s.lastRefund;
  else d.paper.number = ++s.lastReceipt;
  if (d.type == DocType::Invoice) ++s.lastInvoice;
  d.paper.lines = lines;
  // The document starts from a default-constructed OpenDoc, so nothing from an earlier document
  // carries over.
  s.doc = d;
  return Ok();
}

Answer OpenNonFiscal(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  // The first byte is the operator, 1 to 9, optionally followed by ';' and anything after it.
  if (data.empty() || data[0] < '1' || data[0] > '9' || (data.size() > 1 && data[1] != ';'))
    return s.Refuse(kSyntax);
  s.doc = PrinterState::OpenDoc();
  s.doc.type = DocType::NonFiscal;
  s.doc.paper.kind = "nonfiscal";
  s.doc.paper.number = ++s.lastNonFiscal;
  s.doc.operatorNo = data[0] - '0';
  // The answer is the new non-fiscal number as six digits.
  return Data(Fmt("%06d", s.doc.paper.number));
}

// A discount or surcharge on `base`: ",<percent>[%]" (with percentOnly also
// the bare percent) or ":<amount>". False: it does not parse.
bool Adjust(const std::string& adj, int64_t base, bool percentOnly, long double maxPct, int64_t* amount,
            std::string* line) {
  // The percent branch is taken for ',' and, when percentOnly is set, for any text. On a base of
  // 2000, "10%" gives a surcharge of 200 and "-10" a discount of 200.
  if (adj[0] == ',' || percentOnly) {
    std::string p = adj[0] == ',' ? adj.substr(1) : adj;
    if (!p.empty() && p.back() == '%') p.pop_back();
    long double pct;
    // A percent below -100, which would take off more than the base, is refused, as is one above
    // maxPct.
    if (!Decimal(p, &pct) || pct < -100 || pct > maxPct) return false;
    *amount = std::llround(base * pct / 100);
    *line = Fmt("%s %.2f%% = %s", pct < 0 ? "DISCOUNT" : "SURCHARGE", static_cast<double>(pct), Money(*amount).c_str());
  } else if (adj[0] == ':') {
    // A plain amount is in cents; its sign alone decides between discount and surcharge.
    if (!Cents(adj.substr(1), amount)) return false;
    *line = Fmt("%s = %s", *amount < 0 ? "DISCOUNT" : "SURCHARGE", Money(*amount).c_str());
  } else {
    return false;
  }
  return true;
}

// "adjustment" is the text after the quantity: empty, ",<percent>%" or ":<amount>".
Answer Sale(PrinterState& s, const std::string& text, char vat, int64_t price, int64_t qty, bool isVoid,
            const std::string& adjustment, bool percentOnly, int plu, int department) {
  // Sales are only possible in an open fiscal document, and only until the first payment.
  if (!s.FiscalOpen() || s.doc.anyPayment) return s.Refuse(kIllegal);
  if (vat < '0' || vat > '7') return s.Refuse(kTaxGroup);
  if (qty < 0) return s.Refuse(kSyntax);
  if (qty == 0 || price == 0) return s.Refuse(kZero);
  // A negative price flips the sense: a negative sale becomes a void and a negative void becomes a
  // sale.
  if (price < 0) {
    price = -price;
    isVoid = !isVoid;
  }
  // Price is in cents and quantity in thousandths: 250 at a quantity of 1500 gives 375 cents.
  long double amountL = static_cast<long double>(price) * qty / 1000.0L;
  if (amountL > kMaxCents) return s.Refuse(kOverflow);
  int64_t amount = std::llround(amountL);
  int64_t adj = 0;
  std::string adjLine;
  if (!adjustment.empty() && !Adjust(adjustment, amount, percentOnly, 999, &adj, &adjLine))
    return s.Refuse(kSyntax);
  int64_t line = amount + adj;
  // The adjusted line may not be negative, nor push the line or the receipt total past kMaxCents.
  if (line < 0) return s.Refuse(kOverflow);
  if (line > kMaxCents || s.Total() + line > kMaxCents) return s.Refuse(kOverflow);
  int g = vat - '0';
  if (isVoid) {
    // A void may not take its VAT group below zero: with 300 in the group, voiding 500 is refused
    // with kNoVoid.
    if (s.doc.groups[g] - line < 0) return s.Refuse(kNoVoid);
    line = -line;
  }
  s.doc.groups[g] += line;
  s.doc.anySale = true;
  // Per-item tallies are kept only for database items, where plu is above 0. Voids subtract both
  // quantity and amount.
  if (plu > 0) {
    s.doc.items[plu].first += isVoid ? -qty : qty;
    s.doc.items[plu].second += line;
  }
  if (department >= 0) s.doc.departments[department] += line;
  // The printed line shows the amount before adjustment; any discount or surcharge follows on a
  // line of its own.
  s.Print(Fmt("%s%s %s x %s = %s %c", isVoid ? "VOID " : "", RTrim(text).c_str(), Qty(qty).c_str(), Money(price).c_str(),
            Money(isVoid ? -(amount) : amount).c_str(), vat));
  if (!adjLine.empty()) s.Print(adjLine);
  return Ok();
}

// Splits "price*quantity<adjustment>" (adjustment starting at ',' or ':').
bool PriceQty(const std::string& text, std::string* price, std::string* qty, std::string* adj) {
  size_t star = text.find('*');
  if (star == std::string::npos) return false;
  *price = text.substr(0, star);
  std::string rest = text.substr(star + 1);
  // The adjustment begins at the first ',' or ':' after the '*'. "1.50*2,10%" splits into "1.50",
  // "2" and ",10%".
  size_t a = rest.find_first_of(",:");
  *qty = rest.substr(0, a);
  *adj = a == std::string::npos ? std::string() : rest.substr(a);
  return true;
}

Answer SellExtended(PrinterState& s, const std::string& data) {
  // code(20);description(30)[$line(30)]...;vat;pp%;price[*qty][,adj]
  if (data.size() < kCodeWidth + 1 + kDescWidth + 1 || data[kCodeWidth] != ';') return s.Refuse(kSyntax);
  // The code is trimmed here, but the description stays at its full 30 characters until it is
  // joined with a code.
  std::string code = Trim(data.substr(0, kCodeWidth));
  std::string desc = data.substr(kCodeWidth + 1, kDescWidth);
  size_t pos = kCodeWidth + 1 + kDescWidth;
  std::vector<std::string> extra;
  // Each '$' is followed by one 30-character extra line. Lines that are blank after trimming are
  // dropped, but still consumed.
  while (pos < data.size() && data[pos] == '$') {
    if (pos + 1 + kDescWidth > data.size()) return s.Refuse(kSyntax);
    std::string l = RTrim(data.substr(pos + 1, kDescWidth));
    if (!l.empty()) extra.push_back(l);
    pos += 1 + kDescWidth;
  }
  // Seven bytes follow: ';', the VAT group, ';', a two-character percent, '%' and ';'.
  if (pos + 7 > data.size() || data[pos] != ';' || data[pos + 2] != ';' || data[pos + 5] != '%' ||
      data[pos + 6] != ';')
    return s.Refuse(kSyntax);
  char vat = data[pos + 1];
  long pct = 0;
  if (!Unsigned(Trim(data.substr(pos + 3, 2)), 99, &pct)) return s.Refuse(kSyntax);
  std::string rest = data.substr(pos + 7);
  // Everything after the first ',' is the adjustment, passed on without the comma. Sale reads it
  // as a bare percent because percentOnly is true.
  size_t comma = rest.find(',');
  std::string adj = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
  rest = rest.substr(0, comma);
  size_t star = rest.find('*');
  // With no '*' the quantity stays at 1000 thousandths, one unit.
  int64_t price, qty = 1000;
  if (!Cents(rest.substr(0, star), &price)) return s.Refuse(kSyntax);
  if (star != std::string::npos && !Thousandths(rest.substr(star + 1), &qty)) return s.Refuse(kSyntax);
  size_t before = s.doc.paper.lines.size();
  Answer a = Sale(s, code.empty() ? desc : code + " " + RTrim(desc), vat, price, qty, false, adj, true, 0, -1);
  if (a.status == 0) {
    // The extra lines go in just after the first line added since `before`, and only when Sale
    // answered status 0.
    auto at = s.doc.paper.lines.begin() + static_cast<long>(before) + 1;
    s.doc.paper.lines.insert(at, extra.begin(), extra.end());
    if (pct > 0) s.Print(Fmt("ISC %ld%%", pct));
  }
  return a;
}

Answer SellFree(PrinterState& s, uint8_t command, const std::string& data) {
  // Command '1' whose data lacks the free layout (';' at 36 and 38, more than 38 bytes) is read as
  // an extended sale. Commands '<' and '=' must always have the free layout.
  if (command == '1' && !(data.size() > 38 && data[kFreeTextWidth] == ';' && data[kFreeTextWidth + 2] == ';'))
    return SellExtended(s, data);
  if (data.size() <= 38 || data[kFreeTextWidth] != ';' || data[kFreeTextWidth + 2] != ';')
    return s.Refuse(kSyntax);
  std::string text = data.substr(0, kFreeTextWidth);
  char vat = data[kFreeTextWidth + 1];
  std::string priceS, qtyS, adj;
  if (!PriceQty(data.substr(kFreeTextWidth + 3), &priceS, &qtyS, &adj)) return s.Refuse(kSyntax);
  int64_t price, qty;
  if (!Cents(priceS, &price)) return s.Refuse(kSyntax);
  if (command == '=') {
    size_t slash = qtyS.find('/');
    long num, den;
    if (slash == std::string::npos || !Unsigned(qtyS.substr(0, slash), 999999999, &num) ||
        !Unsigned(qtyS.substr(slash + 1), 999999999, &den) || den == 0)
      return s.Refuse(kSyntax);
    // Command '=' takes the quantity as a fraction: "1/3" gives llround(333.33…), which is 333
    // thousandths.
    qty = std::llround(num * 1000.0L / den);
  } else if (!Thousandths(qtyS, &qty)) {
    return s.Refuse(kSyntax);
  }
  bool isVoid = command == '<';
  // A void's price is made positive so that Sale does not flip it back into a sale.
  if (isVoid && price < 0) price = -price;
  return Sale(s, text, vat, price, qty, isVoid, adj, false, 0, -1);
}

Answer SellPlu(PrinterState& s, uint8_t, const std::string& data) {
  // +NNNNN[$price]*qty[adj]
  if (data.size() < 8 || (data[0] != '+' && data[0] != '-')) return s.Refuse(kSyntax);
  long number;
  if (!Unsigned(data.substr(1, 5), 99999, &number)) return s.Refuse(kSyntax);
  std::string rest = data.substr(6);
  std::string priceS, qtyS, adj;
  // For the '*' form the text is rebuilt as "*qty", so PriceQty gets an empty price. A first byte
  // other than '$' or '*' is refused after the split.
  if (!PriceQty(rest[0] == '$' ? rest.substr(1) : "*" + rest.substr(1), &priceS, &qtyS, &adj) ||
      (rest[0] != '$' && rest[0] != '*'))
    return s.Refuse(kSyntax);
  auto it = s.items.find(static_cast<int>(number));
  // An item number missing from the database is refused with kIllegal.
  if (it == s.items.end()) return s.Refuse(kIllegal);
  int64_t price = it->second.price, qty;
  // The database price is used unless '$' gives one.
  if (rest[0] == '$' && !Cents(priceS, &price)) return s.Refuse(kSyntax);
  if (!Thousandths(qtyS, &qty)) return s.Refuse(kSyntax);
  // Name and VAT group come from the item database, and the item number is passed on so the sale
  // is tallied per item.
  return Sale(s, it->second.name, it->second.vat, price, qty, data[0] == '-', adj, false, static_cast<int>(number), -1);
}

Answer SellDepartment(PrinterState& s, uint8_t, const std::string& data) {
  if (data.size() <= 38 || data[kFreeTextWidth] != ';' || data[kFreeTextWidth + 2] != ';')
    return s.Refuse(kSyntax);
  // The department travels as a byte offset by 0x80: 0x85 is department 5. Only 0 to 99 are
  // accepted.
  int dept = static_cast<uint8_t>(data[kFreeTextWidth + 1]) - 0x80;
  if (dept < 0 || dept > 99) return s.Refuse(kSyntax);
  std::string priceS, qtyS, adj;
  int64_t price, qty;
  if (!PriceQty(data.substr(kFreeTextWidth + 3), &priceS, &qtyS, &adj) || !Cents(priceS, &price) ||
      !Thousandths(qtyS, &qty))
    return s.Refuse(kSyntax);
  // Department sales always go to VAT group '1', whatever the department was programmed with.
  return Sale(s, data.substr(0, kFreeTextWidth), '1', price, qty, false, adj, false, 0, dept);
}

Answer Subtotal(PrinterState& s, uint8_t, const std::string& data) {
  if (!s.FiscalOpen()) return s.Refuse(kIllegal);
  // Data starts with two one-digit fields, '0' or '1', separated by ';'. Anything after a further
  // ';' in the rest is ignored.
  if (data.size() < 3 || data[1] != ';' || (data[0] != '0' && data[0] != '1') || (data[2] != '0' && data[2] != '1'))
    return s.Refuse(kSyntax);
  std::string adj = data.substr(3);
  size_t variant = adj.find(';');
  if (variant != std::string::npos) adj = adj.substr(0, variant);
  // With no adjustment the due amount is answered. This is refused once the receipt is fully paid.
  if (adj.empty()) {
    if (s.doc.anyPayment && s.Due() <= 0) return s.Refuse(kIllegal);
    if (data[0] == '1') s.Print("SUBTOTAL " + Money(s.Total()));
    return Data(Money(s.Due()));
  }
  // An adjustment is allowed only before payments and on a positive total.
  if (s.doc.anyPayment) return s.Refuse(kIllegal);
  int64_t total = s.Total();
  if (total <= 0) return s.Refuse(kIllegal);
  int64_t amount = 0;
  std::string line;
  if (!Adjust(adj, total, false, 999.99L, &amount, &line)) return s.Refuse(kSyntax);
  if (total + amount < 0) return s.Refuse(kOverflow);
  if (total + amount > kMaxCents) return s.Refuse(kOverflow);
  // spread over the groups by their share; the last group takes the rounding
  int last = -1;
  for (int g = 0; g < 8; ++g)
    if (s.doc.groups[g] > 0) last = g;
  int64_t spread = 0;
  for (int g = 0; g < 8; ++g) {
    if (s.doc.groups[g] <= 0) continue;
    int64_t part = g == last ? amount - spread
                             : std::llround(static_cast<long double>(amount) * s.doc.groups[g] / total);
    s.doc.groups[g] += part;
    spread += part;
  }
  if (data[0] == '1') s.Print("SUBTOTAL " + Money(total));
  s.Print(line);
  // The answer is the amount due after the adjustment.
  return Data(Money(s.Due()));
}

// The total once, before the first payment line.
void PrintPayment(PrinterState& s, int type, int64_t amount) {
  if (!s.doc.totalPrinted) {
    s.Print("TOTAL " + Money(s.Total()));
    s.doc.totalPrinted = true;
  }
  s.Print(RTrim(s.paymentNames[type]) + " " + Money(amount));
  // Any payment marks the receipt as paid into, which blocks further sales and adjustments until
  // the payments are voided.
  s.doc.paid += amount;
  s.doc.anyPayment = true;
}

Answer Pay(PrinterState& s, uint8_t, const std::string& data) {
  if (!s.FiscalOpen()) return s.Refuse(kIllegal);
  std::vector<std::string> f = Split(data, ';');
  if (f.size() < 3 || f.size() > 4) return s.Refuse(kSyntax);
  long type;
  // The payment type must be 0 to 4 and the second field "0" or "1".
  if (!Unsigned(f[0], 4, &type) || (f[1] != "0" && f[1] != "1")) return s.Refuse(kSyntax);
  // A "-" amount voids every payment so far and reopens selling. TOTAL will be printed again
  // before the next payment.
  if (f.size() == 3 && f[2] == "-") {  // take back the payments, back to selling
    if (!s.doc.anyPayment) return s.Refuse(kNoVoid);
    s.doc.paid = 0;
    s.doc.anyPayment = false;
    s.doc.totalPrinted = false;
    s.Print("PAYMENTS VOIDED");
    return Ok();
  }
  // Once nothing is due, further payments are refused.
  if (s.doc.anyPayment && s.Due() <= 0) return s.Refuse(kIllegal);
  int64_t due = s.Due();
  int64_t amount;
  // A '"' amount pays exactly what is due, and needs a fourth field.
  if (f[2] == "\"") {
    if (f.size() != 4) return s.Refuse(kSyntax);
    amount = due;
  } else if (!Cents(f[2], &amount) || amount < 0) {
    return s.Refuse(kSyntax);
  }
  // An amount of 0 also pays what is due.
  if (amount == 0) amount = due;  // no amount: the rest
  if (amount > kMaxCents) return s.Refuse(kOverflow);
  // Only type 0 may pay more than is due: paying 1500 of 1000 due leaves 500 change for closing.
  // Other types are refused with kInsufficient.
  if (type != 0 && amount > due) return s.Refuse(kInsufficient);
  PrintPayment(s, static_cast<int>(type), amount);
  return Ok();
}

Answer CloseFiscal(PrinterState& s, uint8_t, const std::string&) {
  if (!s.FiscalOpen()) return s.Refuse(kIllegal);
  // A receipt can close only once nothing is due.
  if (s.Due() > 0) return s.Refuse(kIllegal);
  // TOTAL is printed here when no payment line printed it earlier, for example on a receipt that
  // never took a payment.
  if (!s.doc.totalPrinted) s.Print("TOTAL " + Money(s.Total()));
  if (s.doc.paid > s.Total()) s.Print("CHANGE " + Money(s.doc.paid - s.Total()));
  // The receipt is finished as completed (false), whereas CancelFiscal passes true.
  s.Finish(false);
  return Ok();
}

Answer CancelFiscal(PrinterState& s, uint8_t, const std::string&) {
  // Cancelling is refused once any payment has been made; those payments must be voided first.
  if (!s.FiscalOpen() || s.doc.anyPayment) return s.Refuse(kIllegal);
  s.Finish(true);
  return Ok();
}

Answer EndFiscal(PrinterState& s, uint8_t command, const std::string& data) {
  if (!s.FiscalOpen()) return s.Refuse(kIllegal);
  int64_t due = s.Due();
  // Whatever is still due is paid with type 0 before closing, so the close below cannot fail for
  // an amount due.
  if (due > 0) PrintPayment(s, 0, due);
  return CloseFiscal(s, command, data);
}

Answer CloseNonFiscal(PrinterState& s, uint8_t, const std::string&) {
  // Only a non-fiscal receipt can be closed this way.
  if (s.doc.type != DocType::NonFiscal) return s.Refuse(kIllegal);
  s.Finish(false);
  return Ok();
}

// Commands '1', '<' and '=' share SellFree, which tells them apart by the command byte.
const CommandRow kRows[] = {
    {'0', OpenFiscal},     {'.', OpenNonFiscal},  {'1', SellFree},      {'<', SellFree},
    {'=', SellFree},       {'2', SellPlu},        {'4', SellDepartment}, {'3', Subtotal},
    {'5', Pay},            {'6', EndFiscal},      {'8', CloseFiscal},   {'9', CancelFiscal},
    {'/', CloseNonFiscal},
};

}  // namespace

CommandRows ReceiptCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
