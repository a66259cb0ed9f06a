// Reading commands: status bytes, database information, rates, clock,
// text lines, operators, departments, invoice range and coded queries.
#include <cstring>

#include "answer_layout.h"
#include "cmd_request.h"
#include "fields.h"
#include "lumo_fp.h"

namespace {

// Departments go out as two digits, so 0 to 99.
constexpr unsigned kMaxDepartment = 99;
// A line number is sent as one byte, so 255 is the largest.
constexpr unsigned kMaxTextLine = 255;
// Item database: its name, id, item and customer counts.
//   FP EMULATOR ITEM DATABASE ;00042;00003;0000
//   0         1         2         3         4
//   01234567890123456789012345678901234567890123
constexpr size_t kDatabaseInfoMinLength = 40;
// In the example the name fills bytes 0 to 25, ';' stands at 26, and the layout from 27 gives id
// 42, 3 items and 0 customers.
constexpr size_t kDatabaseInfoSeparator = 26;
const Layout kDatabaseInfo = {kDatabaseInfoSeparator + 1, "%5hu;%5d;%4d"};
// Its text: the first 15 characters of the trimmed answer.
const Layout kDatabaseInfoText = {0, "%15c"};
// 15 characters and a terminator.
constexpr size_t kDatabaseInfoTextSize = 16;

// The whole answer as one text.
static_assert(kMaxAnswerData == 248, "the whole-answer field is 248 characters");
// Used by ReadCommand21, whose text must hold kMaxAnswerData + 1 bytes.
const Layout kWholeAnswer = {0, "%248c"};

// Two codes around the first ';' (a closing ';' is not part of them):
//   ABC;123456789012
//   0         1
//   0123456789012345
constexpr int kCommand60FirstMax = 12;
// Each code is read as at most 12 characters into a 13-byte buffer.
const char kCommand60Field[] = "%12c";
constexpr size_t kCommand60FieldSize = 13;

// VAT rates, each but the last followed by '%'; blanks read as zeros.
//   20.00%;09.00%;00.00%;05.00
const Layout kVatRates3 = {0, "%le%%;%le%%;%le"};
// Variant 1 printers give four rates.
const Layout kVatRates4 = {0, "%le%%;%le%%;%le%%;%le"};
// Variant 0 printers give eight, five or three rates.
const Layout kVatRates8[] = {{0, "%le%%;%le%%;%le%%;%le%%;%le%%;%le%%;%le%%;%le"},
                             {0, "%le%%;%le%%;%le%%;%le%%;%le%%"},
                             kVatRates3};

// Used by commands 'c' and 't'.
const Layout kOneNumber = {0, "%u"};
// The clock: 05-01-24 09:07
const Layout kClock = {0, "%u-%u-%u %u:%u"};
// Command 's': a date and two numbers, 05-01-24;12;3
const Layout kCommand73 = {0, "%u-%u-%u;%u;%u"};

// Payment names: five of ten characters at 11-byte steps.
//   Cash      ;Card      ;Cheque    ;Voucher   ;Credit
//   0         1         2         3         4
//   01234567890123456789012345678901234567890123456789
const Layout kPaymentNameFields[] = {
    {0, "%10c"}, {11, "%10c"}, {22, "%10c"}, {33, "%10c"}, {44, "%10c"}};
// Ten characters and a terminator per name.
constexpr size_t kPaymentNameSize = 11;

// Command 'g' with a code answers with 64 bytes: 16 entries of three characters, each closed by
// ';'.
constexpr size_t kTable67Size = 64;
// Command '#' with '?' must answer with exactly 12 bytes.
constexpr size_t kCommand23Length = 12;

// A copy of the answer with its blanks read as '0'.
Answer ZeroedBlanks(const Answer& a) {
  // A copy, so the answer a stays as received; blanks inside a field become '0' too, " 9.00%"
  // reading as "09.00%".
  Answer e = a;
  ReplaceChar(reinterpret_cast<char*>(e.bytes), ' ', '0');
  return e;
}

// A department: name at 3, VAT group at 24, two values, and from 50 the
// counter and date of printers that have them (answers above 70 bytes).
//   05;Department 05       ;1;00000012.50;00000000.00;00000;05-01-24 00:00;
//   0         1         2         3         4         5         6         7
//   01234567890123456789012345678901234567890123456789012345678901234567890
const Layout kDepartmentName = {3, "%20c"};  // blanks kept
// 20 name characters and a terminator; kDepartmentValue then reads the VAT group as one character
// at 24 and the value after its ';'.
constexpr size_t kDepartmentNameSize = 21;
const Layout kDepartmentValue = {24, "%c;%le"};
const Layout kDepartmentValues = {24, "%c;%le;%le"};
const Layout kDepartmentCounter = {50, "%hu;%u-%u-%u %u:%u"};
// Counter and date are read only from answers longer than this.
constexpr uint8_t kDepartmentCounterAnswer = 70;

// Department 5 goes out as "05".
RequestData DepartmentData(unsigned department) {
  RequestData d;
  d.Format("%02u", department);
  return d;
}

// The scan's outcome is not checked, so the name never fails a department read.
void ScanDepartmentName(const Answer& a, char* name) {
  const FieldTarget t[] = {FieldTarget::Text(name, kDepartmentNameSize)};
  ScanLayout(a, kDepartmentName, t);
}

}  // namespace

FpResult CLumoFP::ReadStatusBytes(uint8_t* statusBytes, uint8_t* count) {
  if (statusBytes == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, ' ', &a);
  if (r != FP_OK) return r;
  // All a.len bytes are copied, so statusBytes must hold the longest answer; count may be null.
  memcpy(statusBytes, a.bytes, a.len);
  if (count) *count = a.len;
  return FP_OK;
}

FpResult CLumoFP::ReadCommand66(uint8_t* out4) {
  if (out4 == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'f', &a);
  if (r != FP_OK) return r;
  // The four bytes after the first are taken only when the answer is longer than four bytes and
  // byte 1 has its top bit set; otherwise out4 is zeroed and the call still succeeds.
  if (a.len > 4 && (a.bytes[1] & 0x80)) {
    memcpy(out4, a.bytes + 1, 4);
  } else {
    memset(out4, 0, 4);
  }
  return FP_OK;
}

FpResult CLumoFP::ReadCommand21(char* text) {
  if (text == nullptr) return FP_ERR_INPUT;
  // Emptied first so a failed send leaves an empty string.
  text[0] = '\0';
  Answer a;
  FpResult r = SendRead(*this, '!', &a);
  if (r != FP_OK) return r;
  const FieldTarget t[] = {FieldTarget::Trimmed(text, kMaxAnswerData + 1)};
  ScanLayout(a, kWholeAnswer, t);
  return FP_OK;
}

FpResult CLumoFP::ReadCommand60(char* first, char* second) {
  Answer a;
  FpResult r = SendRead(*this, '`', &a);
  if (r != FP_OK) return r;
  Answer e = a;  // edited before its layout runs
  // For "ABC;123456789012;" the closing ';' is dropped, the separator is found at 3 and cut to
  // '\0', and the codes are scanned from 0 and from 4.
  if (e.len > 0 && e.bytes[e.len - 1] == ';') e.bytes[--e.len] = '\0';
  const char* sep = strchr(e.text(), ';');
  // No ';', or a first code longer than 12 characters, fails; either output may be null and is
  // then skipped.
  if (sep == nullptr || sep - e.text() > kCommand60FirstMax) return FP_ERR_ANSWER_CONTENT;
  // The first code ends at the ';', the second starts after it.
  const size_t at = static_cast<size_t>(sep - e.text());
  e.bytes[at] = '\0';
  const Layout firstCode = {0, kCommand60Field};
  // at is at most 12 here, so at + 1 fits the uint8_t offset.
  const Layout secondCode = {static_cast<uint8_t>(at + 1), kCommand60Field};
  const FieldTarget t1[] = {FieldTarget::Trimmed(first, kCommand60FieldSize)};
  const FieldTarget t2[] = {FieldTarget::Trimmed(second, kCommand60FieldSize)};
  if (first) ScanLayout(e, firstCode, t1);
  if (second) ScanLayout(e, secondCode, t2);
  return FP_OK;
}

FpResult CLumoFP::ReadDatabaseInfoText(char* text) {
  if (text == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'a', &a);
  if (r != FP_OK) return r;
  Answer e = a;  // edited before its layout runs
  TrimField(reinterpret_cast<char*>(e.bytes), nullptr);
  // The length is taken again from the edited bytes so the layout sees where the text now ends.
  e.len = static_cast<uint8_t>(strlen(e.text()));
  const FieldTarget t[] = {FieldTarget::Text(text, kDatabaseInfoTextSize)};
  ScanLayout(e, kDatabaseInfoText, t);
  TrimField(text, ";");
  return FP_OK;
}

FpResult CLumoFP::ReadDatabaseInfo(uint16_t* itemDbId, int* itemCount, int* clientCount) {
  if (itemDbId == nullptr || itemCount == nullptr || clientCount == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'a', &a);
  if (r != FP_OK) return r;
  // The answer needs at least 40 bytes with ';' at 26 before any number is read.
  if (a.len < kDatabaseInfoMinLength || a.bytes[kDatabaseInfoSeparator] != ';')
    return FP_ERR_ANSWER_CONTENT;
  // The id is read into a local so *itemDbId is written only when all three fields read.
  uint16_t id = 0;
  const FieldTarget t[] = {&id, itemCount, clientCount};
  if (!ReadsAll(a, kDatabaseInfo, t)) return FP_ERR_ANSWER_CONTENT;
  *itemDbId = id;
  return FP_OK;
}

FpResult CLumoFP::ReadVatRates(double* r1, double* r2, double* r3, double* r4) {
  if (r1 == nullptr || r2 == nullptr || r3 == nullptr) return FP_ERR_INPUT;
  // r4 may be null outside variant 1, whose layout holds only three rates.
  if (m_protocolVariant == 1 && r4 == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'b', &a);
  if (r != FP_OK) return r;
  const Answer e = ZeroedBlanks(a);
  const FieldTarget t[] = {r1, r2, r3, r4};
  return ReadsAll(e, m_protocolVariant == 1 ? kVatRates4 : kVatRates3, t) ? FP_OK
                                                                        : FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadVatRates8(double* rates8) {
  if (rates8 == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'b', &a);
  if (r != FP_OK) return r;
  const Answer e = ZeroedBlanks(a);
  // Read into a copy: only the layout that fits hands its rates on.
  double v[8];
  const FieldTarget t[] = {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]};
  auto take = [&](const Layout& layout) {
    if (!ReadsAll(e, layout, t)) return false;
    // Only as many rates as the chosen layout has are copied, so entries past them keep what the
    // caller had: three rates leave rates8[3] to rates8[7] untouched.
    memcpy(rates8, v, static_cast<size_t>(FieldCount(layout.format)) * sizeof(double));
    return true;
  };
  // Variant 1 accepts only four rates; other variants try eight, then five, then three.
  if (m_protocolVariant == 1) return take(kVatRates4) ? FP_OK : FP_ERR_ANSWER_CONTENT;
  for (const Layout& layout : kVatRates8)
    if (take(layout)) return FP_OK;
  // When no layout fits, entries 3 to 7 are set to -1.0 and the first three keep the caller's
  // values.
  for (int i = 3; i < 8; ++i) rates8[i] = -1.0;
  return FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadCommand63(unsigned* value) {
  if (value == nullptr) return FP_ERR_INPUT;
  const FieldTarget t[] = {value};
  return SendReadLayout(*this, 'c', RequestData(), kOneNumber, t);
}

FpResult CLumoFP::ReadPaymentNameFields(char* name0, char* name1, char* name2, char* name3,
                                        char* name4) {
  char* names[5] = {name0, name1, name2, name3, name4};
  // All five names are required.
  for (char* n : names)
    if (n == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'd', &a);
  if (r != FP_OK) return r;
  for (size_t i = 0; i < 5; ++i) {
    const FieldTarget t[] = {FieldTarget::Trimmed(names[i], kPaymentNameSize)};
    // Each name is read from its own offset; the scan results are not checked.
    ScanLayout(a, kPaymentNameFields[i], t);
  }
  return FP_OK;
}

FpResult CLumoFP::ReadClock(unsigned* day, unsigned* month, unsigned* year, unsigned* hour,
                            unsigned* minute) {
  if (!day || !month || !year || !hour || !minute) return FP_ERR_INPUT;
  const FieldTarget t[] = {day, month, year, hour, minute};
  return SendReadLayout(*this, 'h', RequestData(), kClock, t);
}

// A text line: the line's code and ';', the text, and a closing ';'.
//   0;EMULATED SHOP                         ;
//   0         1         2         3         4
//   01234567890123456789012345678901234567890
FpResult CLumoFP::ReadTextLine(unsigned line, char* text) {
  if (text == nullptr || line > kMaxTextLine) return FP_ERR_INPUT;
  RequestData d;
  // Lines below 32 go out as '0' + line, so 5 is sent as '5'; higher numbers are sent as that byte
  // itself, 65 as 'A'.
  d.Char(static_cast<char>(line < 32 ? '0' + line : line));
  Answer a;
  FpResult r = SendRead(*this, 'i', d, &a);
  if (r != FP_OK) return r;
  // The text is the answer less its code, ';' and closing byte: the 41-byte example gives the 38
  // characters from 2 to 39; answers under 3 bytes give an empty text.
  size_t n = a.len >= 3 ? a.len - 3u : 0;
  // text must hold a.len - 2 bytes.
  memcpy(text, a.bytes + 2, n);
  text[n] = '\0';
  return FP_OK;
}

// An operator: the name at 2 (20 characters), the password at 23 (4).
//   3;Operator 3          ;0000
//   0         1         2
//   012345678901234567890123456
const Layout kOperatorName = {2, "%20c"};
const Layout kOperatorPassword = {23, "%4c"};
constexpr size_t kOperatorNameSize = 21;
constexpr size_t kOperatorPasswordSize = 5;

FpResult CLumoFP::ReadOperator(uint8_t op, char* name, char* password) {
  if (!IsOperator9(op)) return FP_ERR_INPUT;
  Answer a;
  // The operator number goes out as one digit; name and password may each be null and are then not
  // read.
  FpResult r = SendRead(*this, 'j', RequestData().Char(static_cast<char>('0' + op)), &a);
  if (r != FP_OK) return r;
  const FieldTarget n[] = {FieldTarget::Trimmed(name, kOperatorNameSize)};
  const FieldTarget p[] = {FieldTarget::Trimmed(password, kOperatorPasswordSize)};
  if (name) ScanLayout(a, kOperatorName, n);
  if (password) ScanLayout(a, kOperatorPassword, p);
  return FP_OK;
}

FpResult CLumoFP::ReadCommand73(unsigned* day, unsigned* month, unsigned* year,
                                unsigned* value1, unsigned* value2) {
  if (!day || !month || !year || !value1 || !value2) return FP_ERR_INPUT;
  const FieldTarget t[] = {day, month, year, value1, value2};
  return SendReadLayout(*this, 's', RequestData(), kCommand73, t);
}

FpResult CLumoFP::ReadCommand74(unsigned* value) {
  if (value == nullptr) return FP_ERR_INPUT;
  const FieldTarget t[] = {value};
  return SendReadLayout(*this, 't', RequestData(), kOneNumber, t);
}

FpResult CLumoFP::ReadDepartment(unsigned department, char* name, char* vatGroup,
                                 double* value) {
  if (department > kMaxDepartment || !name || !vatGroup || !value) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'g', DepartmentData(department), &a);
  if (r != FP_OK) return r;
  ScanDepartmentName(a, name);
  const FieldTarget t[] = {vatGroup, value};
  // The name is always scanned; only the VAT group and value decide the result.
  return ReadsAll(a, kDepartmentValue, t) ? FP_OK : FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadDepartmentExtended(unsigned department, char* name, char* vatGroup,
                                         double* value1, double* value2, uint16_t* counter,
                                         unsigned* day, unsigned* month, unsigned* year,
                                         unsigned* hour, unsigned* minute) {
  if (department > kMaxDepartment) return FP_ERR_INPUT;
  if (!name || !vatGroup || !value1 || !value2 || !counter || !day || !month || !year ||
      !hour || !minute)
    return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'g', DepartmentData(department), &a);
  if (r != FP_OK) return r;
  ScanDepartmentName(a, name);
  const FieldTarget values[] = {vatGroup, value1, value2};
  // Three values are tried first, then the counter and date when the answer is long enough.
  if (ReadsAll(a, kDepartmentValues, values)) {
    uint16_t c = 0;
    const FieldTarget dated[] = {&c, day, month, year, hour, minute};
    // If the answer is 70 bytes or less or the counter does not read, the defaults 65535 and
    // 1-1-2000 00:00 are given instead.
    if (a.len > kDepartmentCounterAnswer && ReadsAll(a, kDepartmentCounter, dated)) {
      *counter = c;
      return FP_OK;
    }
    *counter = 65535;
    *day = 1;
    *month = 1;
    *year = 2000;
    *hour = 0;
    *minute = 0;
    return FP_OK;
  }
  // A two-value answer succeeds with value2 set to -1.0, leaving counter and date unwritten.
  if (ReadsAll(a, kDepartmentValue, values)) {
    *value2 = -1.0;
    return FP_OK;
  }
  return FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadDepartmentValues(unsigned department, char* name, char* vatGroup,
                                       double* value1, double* value2) {
  // The counter and date land in locals and are dropped.
  uint16_t counter;
  unsigned day, month, year, hour, minute;
  return ReadDepartmentExtended(department, name, vatGroup, value1, value2, &counter, &day,
                                &month, &year, &hour, &minute);
}

FpResult CLumoFP::ReadCommand67Table(const char* code, char* table64) {
  if (table64 == nullptr) return FP_ERR_INPUT;
  RequestData d;
  // Only a code of exactly six characters is sent; any other, or null, is sent as "0".
  d.Text(code != nullptr && strlen(code) == 6 ? code : "0");
  Answer a;
  FpResult r = SendRead(*this, 'g', d, &a);
  if (r != FP_OK) return r;
  if (a.len != kTable67Size) return FP_ERR_ANSWER_CONTENT;
  memcpy(table64, a.bytes, kTable67Size);
  // Bytes 3, 7, and so on up to 63 must be ';' and become '\0', giving the 16 terminated entries
  // Command47Table accepts; on a bad separator table64 is already partly overwritten.
  for (size_t i = 3; i < kTable67Size; i += 4) {
    if (table64[i] != ';') return FP_ERR_ANSWER_CONTENT;
    table64[i] = '\0';
  }
  return FP_OK;
}

// The invoice range: two numbers of ten characters.
//   0000000001;0000000099
//   0         1         2
//   012345678901234567890
const Layout kInvoiceRangeStart = {0, "%10c"};
const Layout kInvoiceRangeEnd = {11, "%10c"};
constexpr size_t kInvoiceNumberSize = 11;

// Both buffers must hold 11 bytes; the two numbers are read from 0 and 11 without checking the
// scans.
FpResult CLumoFP::ReadInvoiceRange(char* start, char* end) {
  if (start == nullptr || end == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'p', &a);
  if (r != FP_OK) return r;
  const FieldTarget s[] = {FieldTarget::Trimmed(start, kInvoiceNumberSize)};
  const FieldTarget e[] = {FieldTarget::Trimmed(end, kInvoiceNumberSize)};
  ScanLayout(a, kInvoiceRangeStart, s);
  ScanLayout(a, kInvoiceRangeEnd, e);
  return FP_OK;
}

FpResult CLumoFP::Command23Query(char* text) {
  if (text == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, '#', RequestData().Char('?'), &a);
  if (r != FP_OK) return r;
  if (a.len != kCommand23Length) return FP_ERR_ANSWER_CONTENT;
  // text must hold 13 bytes.
  memcpy(text, a.bytes, kCommand23Length);
  text[kCommand23Length] = '\0';
  return FP_OK;
}

FpResult CLumoFP::ProbeTextLine(int flag) {
  if (flag != 0) return FP_OK;
  char scratch[kAnswerBufferSize];
  ReadTextLine(0, scratch);
  return FP_OK;
}
