// The three short commands: printduplicate, linedisplay and invoicerange.
// None of them cancels an open receipt or looks at Continue.
#include <tinyxml.h>

#include <cstdio>
#include <string>

#include "attributes.h"
#include "codepage.h"
#include "dispatch.h"
#include "handlers.h"
#include "lumo_fp.h"
#include "output.h"
#include "run_state.h"

namespace {

constexpr uint8_t kDocumentDuplicateCommand = 0x3A;
constexpr size_t kInvoiceNumberSize = 40;  // a number read back, at most 39 characters
constexpr size_t kDuplicateFieldSize = 64;  // the number, or the date of any int fields

bool PresentNotEmpty(const AttrValue& v) { return v.present() && !v.text.empty(); }

// "%07d;%s", then ";dd-mm-yy hh:mm" when the date is given.
std::string DocumentDuplicateData(const TiXmlElement* root, const std::string& type) {
  const long long document = ReadAttribute(root, "Document", AttrKind::kDecimalInteger).integer;
  char number[kDuplicateFieldSize];
  snprintf(number, sizeof number, "%07lld;", document);
  std::string data = number + type;

  const AttrValue when = ReadAttribute(root, "DateTime", AttrKind::kText);
  if (PresentNotEmpty(when)) {
    const AttrDate d = ReadAttributeText(when.text.c_str(), AttrKind::kDateTime).date;
    char date[kDuplicateFieldSize];
    snprintf(date, sizeof date, ";%02d-%02d-%02d %02d:%02d", d.day, d.month, d.year % 100, d.hour,
             d.minute);
    data += date;
  }
  return data;
}

}  // namespace

int HandlePrintDuplicate(const CommandCall& call) {
  const char* type = call.type;
  if (type == nullptr || type[0] == '\0')
    return RunGuarded([] { return g_fiscalPrinter.PrintLastDuplicate(); });
  const std::string data = DocumentDuplicateData(call.root, type);
  // The driver refuses data beyond its largest request, sending nothing.
  return RunGuarded([&data] {
    return g_fiscalPrinter.SendCommand(kDocumentDuplicateCommand, true, data.data(), data.size());
  });
}

int HandleLineDisplay(const CommandCall& call) {
  const AttrValue line1 = ReadAttribute(call.root, "Line1", AttrKind::kConvertedText);
  const AttrValue line2 = ReadAttribute(call.root, "Line2", AttrKind::kConvertedText);
  if (line1.present()) {
    int status = RunGuarded([&line1] { return g_fiscalPrinter.SetDisplayLine1(line1.text.c_str()); });
    if (status) return status;
  }
  if (line2.present())
    return RunGuarded([&line2] { return g_fiscalPrinter.SetDisplayLine2(line2.text.c_str()); });
  return EXIT_OK;
}

int HandleInvoiceRange(const CommandCall& call) {
  const AttrValue start = ReadAttribute(call.root, "Start", AttrKind::kText);
  const AttrValue end = ReadAttribute(call.root, "End", AttrKind::kText);
  if (PresentNotEmpty(start) && PresentNotEmpty(end)) {
    return RunGuarded([&start, &end] {
      return g_fiscalPrinter.SetInvoiceRange(start.text.c_str(), end.text.c_str());
    });
  }

  char first[kInvoiceNumberSize] = "";
  char last[kInvoiceNumberSize] = "";
  bool read = false;
  int status = RunGuarded([&] {
    read = true;
    return g_fiscalPrinter.ReadInvoiceRange(first, last);
  });
  if (status) return status;
  if (read && (first[0] != '\0' || last[0] != '\0')) {
    // Whatever the printer holds must not break the result file.
    AddOutput("\t<Output Start=\"" + EscapeXml(first) + "\" End=\"" + EscapeXml(last) + "\" />");
  }
  return EXIT_OK;
}
