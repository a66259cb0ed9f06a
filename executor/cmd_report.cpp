// The report command.
#include <tinyxml.h>

#include <climits>
#include <cstring>

#include "attributes.h"
#include "device_error.h"
#include "dispatch.h"
#include "error_text.h"
#include "fp_result.h"
#include "handler_steps.h"
#include "handlers.h"
#include "lumo_fp.h"
#include "run_state.h"

namespace {

constexpr uint8_t kOperatorReportCommand = 0x7D;
// A Type that starts with this prefix sends the rest of its text as the request's data:
// "OperatorAB" sends "AB" with length 2.
constexpr size_t kOperatorPrefixLength = 8;  // "Operator"
constexpr size_t kMaxLengthByte = 255;       // what the request's length argument can carry

// A block number as the driver takes it; a negative one or one beyond
// unsigned range must not wrap into a valid block.
unsigned BlockNumber(const char* text) {
  long long value = ReadAttributeText(text, AttrKind::kDecimalInteger).integer;
  // A negative value and one above UINT_MAX both come back as UINT_MAX; 4294967296 would otherwise
  // wrap to block 0.
  if (value < 0 || static_cast<unsigned long long>(value) > UINT_MAX) return UINT_MAX;
  return static_cast<unsigned>(value);
}

FpResult PrintDates(bool detailed, const AttrDate& a, const AttrDate& b) {
  // Negative fields would wrap into other dates.
  if (a.day < 0 || a.month < 0 || a.year < 0 || b.day < 0 || b.month < 0 || b.year < 0)
    return FP_ERR_INPUT;
  // A field above 0xFFFF is clamped to 0xFFFF rather than truncated, so 65536 cannot wrap to 0.
  auto u16 = [](int v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); };
  // Only the last two digits of each year are sent, so a four-digit year and a two-digit year with
  // the same ending give the same value.
  return g_fiscalPrinter.PrintReportByDates(detailed, u16(a.day), u16(a.month), u16(a.year % 100),
                                            u16(b.day), u16(b.month), u16(b.year % 100));
}

// A Type value and the printer call it runs; the call takes no arguments, so only reports that
// need no attributes fit this table.
struct ReportRow {
  const char* type;
  FpResult (*print)();
};

// Looked up by exact match before any attribute is read; a Type not found here falls through to
// the attribute-based kinds below.
const ReportRow kFixedReports[] = {
    {"DailyX", [] { return g_fiscalPrinter.PrintDailyReport(false, false); }},
    {"DailyZ", [] { return g_fiscalPrinter.PrintDailyReport(true, false); }},
    {"ItemX", [] { return g_fiscalPrinter.PrintItemReport(false); }},
    {"ItemZ", [] { return g_fiscalPrinter.PrintItemReport(true); }},
    {"DepartmentX", [] { return g_fiscalPrinter.PrintDepartmentReport(false); }},
    {"DepartmentZ", [] { return g_fiscalPrinter.PrintDepartmentReport(true); }},
};

// Sets the error text and returns EXIT_CONTENT; a missing Type is shown as (null).
int InvalidType(const char* type) {
  SetErrorTextFormat("Invalid value \"%s\" for Type attribute.", type ? type : "(null)");
  return EXIT_CONTENT;
}

}  // namespace

int HandleReport(const CommandCall& call) {
  TiXmlElement* root = call.root;
  const char* type = call.type;
  if (type == nullptr) return InvalidType(nullptr);

  // Continue plays no part here: an open receipt is always dealt with first.
  if (int status = CancelOpenReceiptStep()) return status;

  for (const ReportRow& row : kFixedReports) {
    if (strcmp(type, row.type) != 0) continue;
    // A nonzero status from the guarded print returns at once, so the PrintZReport log line is
    // written only after a DailyZ print has succeeded.
    if (int status = RunGuarded(row.print)) return status;
    if (strcmp(type, "DailyZ") == 0) WriteOpLog("PrintZReport");
    return EXIT_OK;
  }

  const char* start = root->Attribute("Start");
  const char* end = root->Attribute("End");
  bool detailed = false;

  // The assignment in the condition runs only when the type is not "Date", so detailed is true
  // only for "DateDetailed"; the Block branch below uses the same pattern.
  if (strcmp(type, "Date") == 0 || (detailed = strcmp(type, "DateDetailed") == 0)) {
    if (start == nullptr || end == nullptr) {
      SetErrorText("Missing \"Start\" or \"End\" attribute for date report.");
      return EXIT_CONTENT;
    }
    // The dates are parsed only after both attributes are known to be present; PrintDates then
    // turns negative fields into FP_ERR_INPUT.
    const AttrDate a = ReadAttributeText(start, AttrKind::kDate).date;
    const AttrDate b = ReadAttributeText(end, AttrKind::kDate).date;
    return RunGuarded([&] { return PrintDates(detailed, a, b); });
  }

  if (strcmp(type, "Block") == 0 || (detailed = strcmp(type, "BlockDetailed") == 0)) {
    if (start == nullptr || end == nullptr) {
      SetErrorText("Missing \"Start\" or \"End\" attribute for report by blocks.");
      return EXIT_CONTENT;
    }
    return RunGuarded([&] {
      return g_fiscalPrinter.PrintReportByBlocks(detailed, BlockNumber(start), BlockNumber(end));
    });
  }

  // Tested after every fixed and attribute-based type, so any other Type that merely begins with
  // "Operator" goes to the printer as raw data; plain "Operator" sends no data bytes.
  if (strncmp(type, "Operator", kOperatorPrefixLength) == 0) {
    const char* data = type + kOperatorPrefixLength;
    size_t length = strlen(data);
    return RunGuarded([&]() -> FpResult {
      // More than 255 bytes cannot be expressed in the one-byte length, so the request fails as an
      // input error rather than being cut.
      if (length > kMaxLengthByte) return FP_ERR_INPUT;
      return g_fiscalPrinter.SendCommand(kOperatorReportCommand, true, length ? data : nullptr,
                                         static_cast<uint8_t>(length));
    });
  }

  // Reached by any Type that matches none of the kinds above.
  return InvalidType(type);
}
