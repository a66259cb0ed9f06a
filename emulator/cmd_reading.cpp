// Reading: status bytes, receipt state, numbers, payment names and the
// printer's other fixed or counted answers (the item database's are in
// cmd_items.cpp, the clock's in cmd_logo_clock.cpp).
#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

// The bytes come from PrinterState::StatusBytes and are returned as they are.
Answer StatusBytes(PrinterState& s, uint8_t, const std::string&) { return Data(s.StatusBytes()); }

Answer ReceiptState(PrinterState& s, uint8_t, const std::string&) {
  // Two layouts are used: a fiscal document that is open answers with its running state after
  // "1;", and otherwise the last closed receipt is answered after "0;".
  if (s.FiscalOpen()) {
    const int64_t* a = s.doc.groups;
    // A receipt counts as paid up only once some payment was made and nothing remains due.
    bool paidUp = s.doc.anyPayment && s.Due() <= 0;
    // The seven flags are refund, invoice, fiscal document, payment made and paid up, followed by
    // two that are always '0'.
    char f[7] = {s.doc.type == DocType::Refund ? '1' : '0',
                 s.doc.type == DocType::Invoice ? '1' : '0',
                 s.doc.type == DocType::Document ? '1' : '0',
                 s.doc.anyPayment ? '1' : '0',
                 paidUp ? '1' : '0',
                 '0',
                 '0'};
    // Change is reported only when paid up. For example, a total of 1000 with 1500 paid gives 500.
    int64_t change = paidUp ? s.doc.paid - s.Total() : 0;
    // VAT groups 0 to 2 come before the flags; the change, a fixed 0 and groups 3 to 7 come after
    // them.
    return Data(Fmt("1;%d;%s;%s;%s;%c;%c;%c;%c;%c;%c;%c;%s;0;%s;%s;%s;%s;%s", s.doc.paper.number, Money(a[0]).c_str(),
                    Money(a[1]).c_str(), Money(a[2]).c_str(), f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                    Money(change).c_str(), Money(a[3]).c_str(), Money(a[4]).c_str(), Money(a[5]).c_str(),
                    Money(a[6]).c_str(), Money(a[7]).c_str()));
  }
  // No receipt open: the last one, with its change at character 56.
  std::string r = Fmt("0;%07d;", s.lastClosedNumber % 10000000);
  // Only the first four groups of the last receipt are reported, each as seven digits, a point and
  // two digits: 12345 becomes "0000123.45".
  for (int g = 0; g < 4; ++g) {
    int64_t v = s.lastClosedGroups[g];
    // A value outside 0 to 999999999 would not fit seven plus two digits, so it is sent as zero.
    if (v < 0 || v > 999999999) v = 0;  // keep the fields at their width
    r += Fmt("%07lld.%02lld;", static_cast<long long>(v / 100), static_cast<long long>(v % 100));
  }
  r += "0;";
  return Data(r + Money(s.lastChange) + ";0;");
}

Answer LastNumbers(PrinterState& s, uint8_t, const std::string&) {
  return Data(Fmt("%d;%d;", s.lastReceipt, s.lastRefund));
}

Answer PaymentNames(PrinterState& s, uint8_t, const std::string&) {
  std::string r;
  // Each name is padded or cut to exactly ten characters and followed by ';'.
  for (const auto& n : s.paymentNames) r += Fmt("%-10.10s;", n.c_str());
  // The rate is appended only once one has been programmed; 150000 reads as "1.50000".
  if (s.hasPaymentRate)
    r += Fmt("%lld.%05lld", static_cast<long long>(s.paymentRate100000 / 100000),
             static_cast<long long>(s.paymentRate100000 % 100000));
  return Data(r);
}

Answer VatRates(PrinterState& s, uint8_t, const std::string&) {
  std::string r;
  // Rates are held in hundredths, so 2100 reads "21.00%". A ';' separates the rates, with none
  // before the first.
  for (int64_t v : s.vatRates)
    r += Fmt("%s%02lld.%02lld%%", r.empty() ? "" : ";", static_cast<long long>(v / 100), static_cast<long long>(v % 100));
  return Data(r);
}

Answer ZNumber(PrinterState& s, uint8_t, const std::string&) { return Data(Fmt("%d", s.zNumber)); }

Answer Version(PrinterState&, uint8_t, const std::string&) { return Data("FP EMULATOR 1.0"); }

Answer SerialNumber(PrinterState&, uint8_t, const std::string&) { return Data("EM;000000000001;"); }

// This fixed answer does not depend on the printer's state.
Answer Command66(PrinterState&, uint8_t, const std::string&) {
  return Data(std::string("0") + std::string(4, static_cast<char>(0x80)));
}

Answer TextLine(PrinterState& s, uint8_t, const std::string& data) {
  if (data.size() != 1) return s.Refuse(kSyntax);
  int line = static_cast<uint8_t>(data[0]) - '0';
  // A line number out of range answers with an empty text instead of a refusal.
  const char* text = line >= 0 && line < PrinterState::kTextLines ? s.textLines[line].c_str() : "";
  // The request's byte is echoed, followed by the text padded to 38 characters.
  return Data(data + Fmt(";%-38s;", text));
}

Answer Operator(PrinterState& s, uint8_t, const std::string& data) {
  if (data.size() != 1 || data[0] < '1' || data[0] > '9') return s.Refuse(kSyntax);
  int op = data[0] - '0';
  // The name is padded or cut to 20 characters and the password to 4.
  return Data(Fmt("%c;%-20.20s;%-4.4s", data[0], s.operatorNames[op].c_str(), s.operatorPasswords[op].c_str()));
}

Answer DayCounts(PrinterState& s, uint8_t, const std::string&) {
  int y, m, d;
  Today(&y, &m, &d);
  // The counts are the receipts and refunds of the current day.
  return Data(Fmt("%02d-%02d-%02d;%d;%d", d, m, y, s.dayReceipts, s.dayRefundCount));
}

Answer DayDocuments(PrinterState& s, uint8_t, const std::string&) {
  return Data(Fmt("%d;", s.dayReceipts + s.dayRefundCount));
}

Answer Department(PrinterState& s, uint8_t, const std::string& data) {
  // A six-byte request (a code) or "0" reads the department table, each entry padded or cut to
  // three characters and followed by ';'.
  if (data.size() == 6 || data == "0") {
    std::string t;
    for (const std::string& e : s.departmentTable) t += Fmt("%-3.3s;", e.c_str());
    return Data(t);
  }
  long dept;
  if (data.size() != 2 || !Unsigned(data, 99, &dept)) return s.Refuse(kSyntax);
  auto it = s.dayDepartments.find(static_cast<int>(dept));
  // A department with no sale today reports 0.
  int64_t v = it == s.dayDepartments.end() ? 0 : it->second;
  auto set = s.departments.find(static_cast<int>(dept));
  // A department never programmed gets a generated name such as "Department 07" and VAT group '1'.
  std::string name = set == s.departments.end() ? Fmt("Department %02ld", dept) : set->second.first;
  char vat = set == s.departments.end() ? '1' : set->second.second;
  int y, m, d;
  Today(&y, &m, &d);
  // name at 3, VAT group at 24, two values to 49, counter and date from 50
  return Data(Fmt("%02ld;%-20.20s;%c;%011.2f;%011.2f;%05d;%02d-%02d-%02d 00:00;", dept, name.c_str(), vat,
                  v / 100.0, 0.0, 0, d, m, y));
}

Answer InvoiceRange(PrinterState& s, uint8_t, const std::string&) {
  // Both stored ten-character fields are sent back joined by ';'.
  return Data(s.invoiceStart + ";" + s.invoiceEnd);
}

Answer Command23(PrinterState& s, uint8_t, const std::string& data) {
  // Only "?" is accepted, and the answer is always twelve zeros.
  if (data != "?") return s.Refuse(kSyntax);
  return Data("000000000000");
}

// The command bytes are bound to their handlers here and handed out through ReadingCommands.
const CommandRow kRows[] = {
    {' ', StatusBytes},  {'r', ReceiptState},     {'q', LastNumbers},  {'d', PaymentNames},
    {'b', VatRates},     {'c', ZNumber},          {'!', Version},
    {'`', SerialNumber}, {'f', Command66},        {'i', TextLine},
    {'j', Operator},     {'s', DayCounts},        {'t', DayDocuments}, {'g', Department},
    {'p', InvoiceRange}, {'#', Command23},
};

}  // namespace

CommandRows ReadingCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
