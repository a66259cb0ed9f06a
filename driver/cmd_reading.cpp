// Reading commands: status bytes, database information, rates, clock,
// text lines, operators, departments, invoice range and coded queries.
#include <cstdio>
#include <cstring>

#include "answer_layout.h"
#include "cmd_request.h"
#include "fields.h"
#include "lumo_fp.h"

namespace {

constexpr unsigned kMaxDepartment = 99;
constexpr unsigned kMaxTextLine = 255;
// Item database: its name, id, item and customer counts.
//   FP EMULATOR ITEM DATABASE ;00042;00003;0000
//   0         1         2         3         4
//   01234567890123456789012345678901234567890123
constexpr size_t kDatabaseInfoMinLength = 40;
constexpr size_t kDatabaseInfoSeparator = 26;
const Layout kDatabaseInfo = {kDatabaseInfoSeparator + 1, "%5hu;%5d;%4d"};
constexpr int kDatabaseInfoTextWidth = 15;
constexpr int kCommand60FirstMax = 12;
constexpr int kCommand60SecondWidth = 12;
constexpr size_t kTable67Size = 64;
constexpr size_t kCommand23Length = 12;

// Copy of the answer text, to edit in place.
struct AnswerText {
  char text[kAnswerBufferSize];
  explicit AnswerText(const Answer& a) { memcpy(text, a.bytes, sizeof text); }
};

// width characters from pos (fewer at the answer's end), trimmed.
void TrimmedField(char* out, const Answer& a, size_t pos, int width) {
  CopyField(out, a.at(pos), width);
  TrimField(out, nullptr);
}

// A department: name at 3, VAT group at 24, two values, and from 50 the
// counter and date of printers that have them (answers above 70 bytes).
//   05;Department 05       ;1;00000012.50;00000000.00;00000;05-01-24 00:00;
//   0         1         2         3         4         5         6         7
//   01234567890123456789012345678901234567890123456789012345678901234567890
constexpr size_t kDepartmentName = 3;
constexpr int kDepartmentNameWidth = 20;
const Layout kDepartmentValue = {24, "%c;%le"};
const Layout kDepartmentValues = {24, "%c;%le;%le"};
const Layout kDepartmentCounter = {50, "%hu;%u-%u-%u %u:%u"};
constexpr uint8_t kDepartmentCounterAnswer = 70;

RequestData DepartmentData(unsigned department) {
  RequestData d;
  d.Format("%02u", department);
  return d;
}

}  // namespace

FpResult CLumoFP::ReadStatusBytes(uint8_t* statusBytes, uint8_t* count) {
  if (statusBytes == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, ' ', &a);
  if (r != FP_OK) return r;
  memcpy(statusBytes, a.bytes, a.len);
  if (count) *count = a.len;
  return FP_OK;
}

FpResult CLumoFP::ReadCommand66(uint8_t* out4) {
  if (out4 == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'f', &a);
  if (r != FP_OK) return r;
  if (a.len > 4 && (a.bytes[1] & 0x80)) {
    memcpy(out4, a.bytes + 1, 4);
  } else {
    memset(out4, 0, 4);
  }
  return FP_OK;
}

FpResult CLumoFP::ReadCommand21(char* text) {
  if (text == nullptr) return FP_ERR_INPUT;
  text[0] = '\0';
  Answer a;
  FpResult r = SendRead(*this, '!', &a);
  if (r != FP_OK) return r;
  memcpy(text, a.bytes, a.len);
  text[a.len] = '\0';
  TrimField(text, nullptr);
  return FP_OK;
}

FpResult CLumoFP::ReadCommand60(char* first, char* second) {
  Answer a;
  FpResult r = SendRead(*this, '`', &a);
  if (r != FP_OK) return r;
  AnswerText t(a);
  if (a.len > 0 && t.text[a.len - 1] == ';') t.text[a.len - 1] = '\0';
  const char* sep = strchr(t.text, ';');
  if (sep == nullptr || sep - t.text > kCommand60FirstMax) return FP_ERR_ANSWER_CONTENT;
  if (first) {
    CopyField(first, t.text, static_cast<int>(sep - t.text));
    TrimField(first, nullptr);
  }
  if (second) {
    CopyField(second, sep + 1, kCommand60SecondWidth);
    TrimField(second, nullptr);
  }
  return FP_OK;
}

FpResult CLumoFP::ReadDatabaseInfoText(char* text) {
  if (text == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'a', &a);
  if (r != FP_OK) return r;
  AnswerText t(a);
  TrimField(t.text, nullptr);
  CopyField(text, t.text, kDatabaseInfoTextWidth);
  TrimField(text, ";");
  return FP_OK;
}

FpResult CLumoFP::ReadDatabaseInfo(uint16_t* itemDbId, int* itemCount, int* clientCount) {
  if (itemDbId == nullptr || itemCount == nullptr || clientCount == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'a', &a);
  if (r != FP_OK) return r;
  if (a.len < kDatabaseInfoMinLength || a.bytes[kDatabaseInfoSeparator] != ';')
    return FP_ERR_ANSWER_CONTENT;
  uint16_t id = 0;
  const FieldTarget t[] = {&id, itemCount, clientCount};
  if (!ReadsAll(a, kDatabaseInfo, t)) return FP_ERR_ANSWER_CONTENT;
  *itemDbId = id;
  return FP_OK;
}

FpResult CLumoFP::ReadVatRates(double* r1, double* r2, double* r3, double* r4) {
  if (r1 == nullptr || r2 == nullptr || r3 == nullptr) return FP_ERR_INPUT;
  if (m_protocolVariant == 1 && r4 == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'b', &a);
  if (r != FP_OK) return r;
  AnswerText t(a);
  ReplaceChar(t.text, ' ', '0');
  if (m_protocolVariant == 1)
    return sscanf(t.text, "%le%%;%le%%;%le%%;%le", r1, r2, r3, r4) == 4 ? FP_OK
                                                                        : FP_ERR_ANSWER_CONTENT;
  return sscanf(t.text, "%le%%;%le%%;%le", r1, r2, r3) == 3 ? FP_OK : FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadVatRates8(double* rates8) {
  if (rates8 == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'b', &a);
  if (r != FP_OK) return r;
  AnswerText t(a);
  ReplaceChar(t.text, ' ', '0');
  double v[8];
  if (m_protocolVariant == 1) {
    if (sscanf(t.text, "%le%%;%le%%;%le%%;%le", &v[0], &v[1], &v[2], &v[3]) != 4)
      return FP_ERR_ANSWER_CONTENT;
    memcpy(rates8, v, 4 * sizeof(double));
    return FP_OK;
  }
  struct {
    const char* format;
    int count;
  } const kLayouts[] = {
      {"%le%%;%le%%;%le%%;%le%%;%le%%;%le%%;%le%%;%le", 8},
      {"%le%%;%le%%;%le%%;%le%%;%le%%", 5},
      {"%le%%;%le%%;%le", 3},
  };
  for (const auto& layout : kLayouts) {
    if (sscanf(t.text, layout.format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) ==
        layout.count) {
      memcpy(rates8, v, static_cast<size_t>(layout.count) * sizeof(double));
      return FP_OK;
    }
  }
  for (int i = 3; i < 8; ++i) rates8[i] = -1.0;
  return FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadCommand63(unsigned* value) {
  if (value == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'c', &a);
  if (r != FP_OK) return r;
  return sscanf(a.text(), "%u", value) == 1 ? FP_OK : FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadPaymentNameFields(char* name0, char* name1, char* name2, char* name3,
                                        char* name4) {
  char* names[5] = {name0, name1, name2, name3, name4};
  for (char* n : names)
    if (n == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'd', &a);
  if (r != FP_OK) return r;
  for (size_t i = 0; i < 5; ++i) TrimmedField(names[i], a, 11 * i, 10);
  return FP_OK;
}

FpResult CLumoFP::ReadClock(unsigned* day, unsigned* month, unsigned* year, unsigned* hour,
                            unsigned* minute) {
  if (!day || !month || !year || !hour || !minute) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'h', &a);
  if (r != FP_OK) return r;
  return sscanf(a.text(), "%u-%u-%u %u:%u", day, month, year, hour, minute) == 5
             ? FP_OK
             : FP_ERR_ANSWER_CONTENT;
}

// A text line: the line's code and ';', the text, and a closing ';'.
//   0;EMULATED SHOP                         ;
//   0         1         2         3         4
//   01234567890123456789012345678901234567890
FpResult CLumoFP::ReadTextLine(unsigned line, char* text) {
  if (text == nullptr || line > kMaxTextLine) return FP_ERR_INPUT;
  RequestData d;
  d.Char(static_cast<char>(line < 32 ? '0' + line : line));
  Answer a;
  FpResult r = SendRead(*this, 'i', d, &a);
  if (r != FP_OK) return r;
  size_t n = a.len >= 3 ? a.len - 3u : 0;
  memcpy(text, a.bytes + 2, n);
  text[n] = '\0';
  return FP_OK;
}

// An operator: the name at 2 (20 characters), the password at 23 (4).
//   3;Operator 3          ;0000
//   0         1         2
//   012345678901234567890123456
constexpr size_t kOperatorName = 2;
constexpr size_t kOperatorPassword = 23;

FpResult CLumoFP::ReadOperator(uint8_t op, char* name, char* password) {
  if (!IsOperator9(op)) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'j', RequestData().Char(static_cast<char>('0' + op)), &a);
  if (r != FP_OK) return r;
  if (name) TrimmedField(name, a, kOperatorName, 20);
  if (password) TrimmedField(password, a, kOperatorPassword, 4);
  return FP_OK;
}

FpResult CLumoFP::ReadCommand73(unsigned* day, unsigned* month, unsigned* year,
                                unsigned* value1, unsigned* value2) {
  if (!day || !month || !year || !value1 || !value2) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 's', &a);
  if (r != FP_OK) return r;
  return sscanf(a.text(), "%u-%u-%u;%u;%u", day, month, year, value1, value2) == 5
             ? FP_OK
             : FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadCommand74(unsigned* value) {
  if (value == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 't', &a);
  if (r != FP_OK) return r;
  return sscanf(a.text(), "%u", value) == 1 ? FP_OK : FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadDepartment(unsigned department, char* name, char* vatGroup,
                                 double* value) {
  if (department > kMaxDepartment || !name || !vatGroup || !value) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'g', DepartmentData(department), &a);
  if (r != FP_OK) return r;
  CopyField(name, a.at(kDepartmentName), kDepartmentNameWidth);
  const FieldTarget t[] = {vatGroup, value};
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
  CopyField(name, a.at(kDepartmentName), kDepartmentNameWidth);
  const FieldTarget values[] = {vatGroup, value1, value2};
  if (ReadsAll(a, kDepartmentValues, values)) {
    uint16_t c = 0;
    const FieldTarget dated[] = {&c, day, month, year, hour, minute};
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
  if (ReadsAll(a, kDepartmentValue, values)) {
    *value2 = -1.0;
    return FP_OK;
  }
  return FP_ERR_ANSWER_CONTENT;
}

FpResult CLumoFP::ReadDepartmentValues(unsigned department, char* name, char* vatGroup,
                                       double* value1, double* value2) {
  uint16_t counter;
  unsigned day, month, year, hour, minute;
  return ReadDepartmentExtended(department, name, vatGroup, value1, value2, &counter, &day,
                                &month, &year, &hour, &minute);
}

FpResult CLumoFP::ReadCommand67Table(const char* code, char* table64) {
  if (table64 == nullptr) return FP_ERR_INPUT;
  RequestData d;
  d.Text(code != nullptr && strlen(code) == 6 ? code : "0");
  Answer a;
  FpResult r = SendRead(*this, 'g', d, &a);
  if (r != FP_OK) return r;
  if (a.len != kTable67Size) return FP_ERR_ANSWER_CONTENT;
  memcpy(table64, a.bytes, kTable67Size);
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
FpResult CLumoFP::ReadInvoiceRange(char* start, char* end) {
  if (start == nullptr || end == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, 'p', &a);
  if (r != FP_OK) return r;
  TrimmedField(start, a, 0, 10);
  TrimmedField(end, a, 11, 10);
  return FP_OK;
}

FpResult CLumoFP::Command23Query(char* text) {
  if (text == nullptr) return FP_ERR_INPUT;
  Answer a;
  FpResult r = SendRead(*this, '#', RequestData().Char('?'), &a);
  if (r != FP_OK) return r;
  if (a.len != kCommand23Length) return FP_ERR_ANSWER_CONTENT;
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
