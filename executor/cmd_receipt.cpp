// The receipt and refund command: one fiscal document from one command file.
// Its document, items and payments are in receipt_*.cpp.
#include <tinyxml.h>

#include <cstring>
#include <string>

#include "attributes.h"
#include "config.h"
#include "device_keys.h"
#include "error_text.h"
#include "handler_steps.h"
#include "handlers.h"
#include "item_db.h"
#include "receipt.h"
#include "run_state.h"

namespace {

constexpr int kDefaultDescriptionLength = 32;
constexpr int kMaxDescriptionLength = 128;

const ReceiptCountry kReceiptCountries[] = {
    {"BG", DocumentOpening::kInvoiceByCompany, false, SaleKind::kFreeSigned, false, nullptr},
    {"BA", DocumentOpening::kFiscalReceipt, true, SaleKind::kProgrammed, false, nullptr},
    {"RO", DocumentOpening::kFiscalReceipt, false, SaleKind::kFreeAbsolute, false, nullptr},
    {"PA", DocumentOpening::kFiscalDocument, false, SaleKind::kExtended, true, "4"},
};
// Any other Country key.
const ReceiptCountry kOtherCountry = {"", DocumentOpening::kFiscalReceipt, false,
                                      SaleKind::kFreeSigned, false, nullptr};

const ReceiptCountry& ReceiptCountryOf(const std::string& country) {
  for (const ReceiptCountry& row : kReceiptCountries) {
    if (country == row.country) return row;
  }
  return kOtherCountry;
}

int DescriptionLength() {
  const std::string section = DeviceSection();
  int nameLength = DeviceInt(device_key::kItemNameLength);
  int length = ConfigGetInt(section, "DescriptionLength", nameLength);
  if (length < 1 || length > kMaxDescriptionLength) length = kDefaultDescriptionLength;
  return length;
}

// The root's attributes and the checks that need no printer: a command
// refused here has sent nothing.
int ReadReceiptCommand(const CommandCall& call, ReceiptRun& run) {
  TiXmlElement* root = call.root;
  run.root = root;
  run.type = call.type;
  run.country = &ReceiptCountryOf(g_country);
  run.descriptionLength = DescriptionLength();
  run.refundReceipt = root->Attribute("RefundReceipt");
  run.refund = run.refundReceipt != nullptr && *run.refundReceipt != '\0';
  const char* itemlessType = run.country->itemlessType;
  run.itemless =
      itemlessType != nullptr && call.type != nullptr && strcmp(call.type, itemlessType) == 0;

  // An invoice cannot be a refund: the document would be a sale.
  if (run.refund && root->Attribute("CompanyID") != nullptr &&
      run.country->opening == DocumentOpening::kInvoiceByCompany) {
    SetErrorText("Refund receipt cannot have \"CompanyID\" attribute.");
    return EXIT_CONTENT;
  }

  run.itemCount = run.itemless ? -1 : CountChildElements(root, "Item");
  if (run.itemCount == 0 && g_continueMode != kContinueCancelOnly) {
    SetErrorText("No items in receipt.");
    return EXIT_CONTENT;
  }
  // Before the document opens: an item programmed from an item file that
  // cannot be loaded would go over a programmed record.
  if (g_continueMode != kContinueCancelOnly && HasItemToProgram(run)) return CheckSaleItemFile();
  return EXIT_OK;
}

}  // namespace

std::string Converted(const char* text, size_t length) {
  return ReadAttributeText(text, AttrKind::kConvertedText, AttrCut(length)).text;
}

std::string Converted(TiXmlElement* e, const char* name, size_t length) {
  return ReadAttribute(e, name, AttrKind::kConvertedText, AttrCut(length)).text;
}

int CountChildElements(TiXmlElement* element, const char* name) {
  int n = 0;
  for (TiXmlElement* e = element->FirstChildElement(name); e; e = e->NextSiblingElement(name)) ++n;
  return n;
}

// Every printer step below takes part in the resume counting: a step keeps
// its counter slot also when it has nothing to do, so that a rerun with the
// failed step's number skips exactly the steps the first run had done.
int HandleReceipt(const CommandCall& call) {
  ReceiptRun run;
  if (int status = ReadReceiptCommand(call, run)) return status;
  if (int status = CheckItemDatabaseId()) return status;

  // Unless the document is open already: the payment names, then the cancel
  // of whatever is open.
  Prologue next;
  if (int status = RunPrologue(next, ReadPaymentNamesFirst)) return status;
  if (next == Prologue::kCancelOnly) return EXIT_OK;
  if (next == Prologue::kOpen) {
    if (int status = OpenDocument(run)) return status;
  }

  if (!run.itemless) {
    if (int status = SellItems(run)) return status;
    if (int status = ApplySubtotals(run)) return status;
    if (int status = ReportTotal(run)) return status;
    if (int status = RegisterPayments(run)) return status;
    if (int status = PayRemainder(run)) return status;
  }

  if (int status = PrintAdditionalLines(run.root)) return status;
  bool closeSkipped = false;
  if (int status = CloseDocument(run, closeSkipped)) return status;
  return ReportChangeAndNumber(run, closeSkipped);
}
