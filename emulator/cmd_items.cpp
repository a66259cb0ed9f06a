// The item and customer databases: reading and programming item records
// ('k', 'K'), the indexed values that share their bytes, customer records
// ('R'), the database information ('a') and the item database erase.
#include <cstdlib>
#include <ctime>

#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

using Item = PrinterState::Item;
using Client = PrinterState::Client;

constexpr long kMaxItem = 99999;
constexpr long kMaxClient = 9999;
constexpr int kNameWidth = 20;
constexpr int kTailWidth = 12;
constexpr int kCodeWidth = 12;
constexpr int kClientIdWidth = 13;
constexpr int kClientTextWidth = 18;
constexpr size_t kClientRequest = 96;  // "P;NNNN;" and the five fields
constexpr int kMaxFlag = 15;
constexpr int kMaxDepartment = 99;
constexpr uint8_t kIndexBase = 0x80;
constexpr int kIndexedValuesAnswered = 8;
constexpr int64_t kMaxItemCents = 999999999900LL;  // 9999999999.00
constexpr int64_t kMinItemCents = -99999999900LL;  // -999999999.00
constexpr int64_t kMaxStock1000 = 9999999999LL;    // fits its 11 characters

// A number of `scaled` / 10^decimals in exactly `width` characters,
// zero-filled; a whole number when the decimals do not fit, nines when
// nothing fits, so the fixed offsets after it hold.
std::string Field(int64_t scaled, int decimals, int width) {
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  bool neg = scaled < 0;
  uint64_t a = neg ? static_cast<uint64_t>(-(scaled + 1)) + 1 : static_cast<uint64_t>(scaled);
  std::string body = Fmt("%llu.%0*llu", static_cast<unsigned long long>(a / scale), decimals,
                         static_cast<unsigned long long>(a % scale));
  int room = width - (neg ? 1 : 0);
  if (static_cast<int>(body.size()) > room)
    body = Fmt("%llu", static_cast<unsigned long long>((a + scale / 2) / scale));
  if (static_cast<int>(body.size()) > room) return std::string(static_cast<size_t>(width), '9');
  return (neg ? "-" : "") + std::string(static_cast<size_t>(room) - body.size(), '0') + body;
}

std::string Padded(const std::string& s, size_t width) {
  std::string r = s.substr(0, width);
  r.resize(width, ' ');
  return r;
}

// The 156-byte record: fixed positions up to the name's first part, then
// ';'-separated fields laid out so that the name tail stands at 93, the
// quantity at 106, the two further numbers at 118 and 130, the flag at 142
// and the code at 144.
std::string ItemAnswer(const PrinterState& s, long number) {
  static const Item kBlank{"", 0, '0'};
  auto found = s.items.find(static_cast<int>(number));
  const Item& it = found == s.items.end() ? kBlank : found->second;
  int64_t soldQty = 0, soldCents = 0;
  auto day = s.dayItems.find(static_cast<int>(number));
  if (found != s.items.end() && day != s.dayItems.end()) {
    soldQty = day->second.first;
    soldCents = day->second.second;
  }
  std::string name = Padded(it.name, kNameWidth + kTailWidth);
  std::string a = Fmt("%05ld;", number) + name.substr(0, kNameWidth) + ";";
  a += Field(it.price, 2, 10) + ";" + it.vat + ";";
  a += Field(soldCents, 2, 12) + ";" + Field(soldQty, 3, 12) + ";" + Fmt("%06d", 0) + ";";
  a += Fmt("%02d-%02d-%02d %02d:%02d;", it.day % 100, it.month % 100, it.year % 100, it.hour % 100, it.minute % 100);
  a += static_cast<char>(kIndexBase | it.department);
  a += ";" + Padded(it.unitCode, 2) + ";" + name.substr(kNameWidth) + ";";
  a += Field(it.stock1000, 3, 11) + ";" + Field(0, 2, 11) + ";" + Field(0, 3, 11) + ";";
  a += static_cast<char>('0' + it.flag);
  a += ";" + Padded(it.code, kCodeWidth);
  return a;
}

Answer ReadIndexed(PrinterState& s, uint8_t index) {
  std::vector<double> v(kIndexedValuesAnswered, 0.0);
  auto it = s.indexedValues.find(index);
  if (it != s.indexedValues.end())
    for (size_t i = 0; i < it->second.size() && i < v.size(); ++i) v[i] = it->second[i];
  std::string a(1, static_cast<char>(kIndexBase + index));
  for (double x : v) a += Fmt(";%.5f", x);
  return Data(a);
}

Answer ReadItem(PrinterState& s, uint8_t, const std::string& data) {
  if (data.size() == 1 && static_cast<uint8_t>(data[0]) > kIndexBase)
    return ReadIndexed(s, static_cast<uint8_t>(static_cast<uint8_t>(data[0]) - kIndexBase));
  long number;
  if (data.size() != 5 || !Unsigned(data, kMaxItem, &number)) return s.Refuse(kSyntax);
  return Data(ItemAnswer(s, number));
}

// "%c;%11.5f;%11.5f;%11.5f": the index byte and three values.
Answer ProgramIndexed(PrinterState& s, const std::string& data) {
  std::vector<std::string> f = Split(data.substr(1), ';');
  uint8_t index = static_cast<uint8_t>(static_cast<uint8_t>(data[0]) - kIndexBase);
  if (index == 0 || f.size() != 4 || !f[0].empty()) return s.Refuse(kSyntax);
  std::vector<double> v;
  for (size_t i = 1; i < f.size(); ++i) {
    long double x;
    if (!Decimal(f[i], &x)) return s.Refuse(kSyntax);
    if (x <= -100000 || x >= 100000) return s.Refuse(kOverflow);
    v.push_back(static_cast<double>(x));
  }
  s.indexedValues[index] = v;
  return Ok();
}

// Item 0, the service code as its name, price and VAT '$': empties the item
// database, but only with the right code and a day already reported.
Answer EraseItems(PrinterState& s, long number, const std::string& name, const std::string& price, bool whole) {
  int64_t cents;
  if (number != 0 || !whole || !Cents(price, &cents)) return s.Refuse(kSyntax);
  if (RTrim(name) != s.serviceCode) return s.Refuse(kIllegal);
  if (s.ReportUncommitted() || s.doc.anySale) return s.Refuse(kReportUncommitted);
  s.items.clear();
  s.itemDbId = 0;
  return Ok();
}

bool Flag(const std::string& text, uint8_t* flag) {
  long v;
  if (!Unsigned(text, kMaxFlag, &v)) return false;
  *flag = static_cast<uint8_t>(v);
  return true;
}

// "%05u;%-20s;%s;%c;%c" and, in the full form, ";UU;<name tail 12>" and an
// optional last field: the flag, or for VAT '#' the quantity.
Answer ProgramItem(PrinterState& s, uint8_t, const std::string& d) {
  if (!d.empty() && static_cast<uint8_t>(d[0]) > kIndexBase) return ProgramIndexed(s, d);
  long number;
  if (d.size() < 6 + kNameWidth + 1 || d[5] != ';' || d[6 + kNameWidth] != ';' ||
      !Unsigned(d.substr(0, 5), kMaxItem, &number))
    return s.Refuse(kSyntax);
  std::string name = d.substr(6, kNameWidth);
  size_t p = 6 + kNameWidth + 1;
  size_t semi = d.find(';', p);
  if (semi == std::string::npos || semi + 1 >= d.size()) return s.Refuse(kSyntax);
  std::string priceText = d.substr(p, semi - p);
  char vat = d[semi + 1];
  p = semi + 2;
  if (vat == '$') return EraseItems(s, number, name, priceText, p == d.size());
  if (p + 2 > d.size() || d[p] != ';') return s.Refuse(kSyntax);
  uint8_t departmentByte = static_cast<uint8_t>(d[p + 1]);
  p += 2;
  if (departmentByte < kIndexBase || departmentByte > kIndexBase + kMaxDepartment) return s.Refuse(kSyntax);
  std::string unit = "  ", tail, last;
  bool haveLast = false;
  if (p < d.size()) {
    if (p + 4 + kTailWidth > d.size() || d[p] != ';' || d[p + 3] != ';') return s.Refuse(kSyntax);
    unit = d.substr(p + 1, 2);
    tail = d.substr(p + 4, kTailWidth);
    p += 4 + kTailWidth;
    if (p < d.size()) {
      if (d[p] != ';') return s.Refuse(kSyntax);
      last = d.substr(p + 1);
      haveLast = true;
    }
  }
  int64_t price;
  if (!Cents(priceText, &price)) return s.Refuse(kSyntax);
  if (s.refusedItems.count(static_cast<int>(number))) return s.Refuse(kReportUncommitted);
  auto found = s.items.find(static_cast<int>(number));

  if (vat == '#' || vat == '&') {
    if (found == s.items.end()) return s.Refuse(kIllegal);  // only a programmed record takes them
    if (vat == '&') {
      uint8_t flag;
      if (haveLast && !Flag(last, &flag)) return s.Refuse(kSyntax);
      found->second.code = Padded(RTrim(name), kCodeWidth);
      return Ok();
    }
    if (!haveLast) return Ok();  // the base form carries no quantity
    int64_t stock;
    if (!Thousandths(last, &stock)) return s.Refuse(kSyntax);
    if (stock > kMaxStock1000 || stock < -kMaxStock1000 / 10) return s.Refuse(kOverflow);
    found->second.stock1000 = stock;
    return Ok();
  }

  if (vat < '0' || vat > '7') return s.Refuse(kTaxGroup);
  if (price > kMaxItemCents || price < kMinItemCents) return s.Refuse(kOverflow);
  uint8_t flag = 0;
  if (haveLast && !Flag(last, &flag)) return s.Refuse(kSyntax);
  Item it{RTrim(name + tail), price, vat};
  it.department = static_cast<uint8_t>(departmentByte & 0x7F);
  it.unitCode = unit;
  it.flag = flag;
  time_t now = time(nullptr);
  tm lt;
  localtime_r(&now, &lt);
  it.day = lt.tm_mday;
  it.month = lt.tm_mon + 1;
  it.year = lt.tm_year % 100;
  it.hour = lt.tm_hour;
  it.minute = lt.tm_min;
  s.items[static_cast<int>(number)] = it;
  ++s.itemDbId;
  return Ok();
}

std::string ClientAnswer(const PrinterState& s, long number) {
  static const Client kBlank;
  auto found = s.clients.find(static_cast<int>(number));
  const Client& c = found == s.clients.end() ? kBlank : found->second;
  return Fmt("%04ld;", number) + Padded(c.id, kClientIdWidth) + ";" + Padded(c.name, kClientTextWidth) + ";" +
         Padded(c.headOffice, kClientTextWidth) + ";" + Padded(c.address, kClientTextWidth) + ";" +
         Padded(c.city, kClientTextWidth);
}

// "R;NNNN" reads a customer; "P;NNNN;" and the five fields program one.
Answer ClientRecord(PrinterState& s, uint8_t, const std::string& d) {
  long number;
  if (d.size() == 6 && d.compare(0, 2, "R;") == 0) {
    if (!Unsigned(d.substr(2), kMaxClient, &number)) return s.Refuse(kSyntax);
    return Data(ClientAnswer(s, number));
  }
  if (d.size() != kClientRequest || d.compare(0, 2, "P;") != 0 || !Unsigned(d.substr(2, 4), kMaxClient, &number) ||
      number == 0)
    return s.Refuse(kSyntax);
  const size_t widths[5] = {kClientIdWidth, kClientTextWidth, kClientTextWidth, kClientTextWidth, kClientTextWidth};
  std::string field[5];
  size_t p = 6;
  for (int i = 0; i < 5; ++i) {
    if (d[p] != ';') return s.Refuse(kSyntax);
    field[i] = d.substr(p + 1, widths[i]);
    p += 1 + widths[i];
  }
  s.clients[static_cast<int>(number)] = Client{field[0], field[1], field[2], field[3], field[4]};
  return Ok();
}

Answer DatabaseInfo(PrinterState& s, uint8_t, const std::string&) {
  size_t items = s.items.size() > static_cast<size_t>(kMaxItem) ? kMaxItem : s.items.size();
  return Data(Fmt("%-26.26s;%05u;%05zu;%04zu", "FP EMULATOR ITEM DATABASE", static_cast<unsigned>(s.itemDbId), items,
                  s.clients.size()));
}

const CommandRow kRows[] = {
    {'k', ReadItem},
    {'K', ProgramItem},
    {'R', ClientRecord},
    {'a', DatabaseInfo},
};

}  // namespace

CommandRows ItemCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
