// Programming the printer: the invoice number range.
#include "printer_cmd.h"

namespace fpemu {
namespace cmd {
namespace {

Answer SetInvoiceRange(PrinterState& s, uint8_t, const std::string& data) {
  if (s.doc.type != DocType::None) return s.Refuse(kIllegal);
  if (data.size() != 21 || data[10] != ';') return s.Refuse(kSyntax);
  s.invoiceStart = data.substr(0, 10);
  s.invoiceEnd = data.substr(11, 10);
  return Ok();
}

const CommandRow kRows[] = {
    {'P', SetInvoiceRange},
};

}  // namespace

CommandRows ProgrammingCommands() { return RowsOf(kRows); }

}  // namespace cmd
}  // namespace fpemu
