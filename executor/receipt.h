// The receipt handler's own units: the document (receipt_document.cpp), its
// items and subtotals (receipt_items.cpp), its total and payments
// (receipt_payments.cpp). Used by cmd_receipt.cpp and by each other only.
#pragma once

#include <cstdint>
#include <string>

class TiXmlElement;

// ---- what differs between countries ----

// How a document opens.
enum class DocumentOpening {
  kFiscalReceipt,     // a fiscal receipt, with the client reference when there is one
  kInvoiceByCompany,  // an invoice when CompanyID is given, else a fiscal receipt
  kFiscalDocument,    // a fiscal document of the numbered Type
};

// How an item with a description sells.
enum class SaleKind {
  kFreeSigned,    // a free sale with the signed price; the void flag is not sent
  kFreeAbsolute,  // a free sale with the void flag and the absolute price
  kExtended,      // an extended sale with the Code as text; no sale by code, and
                  // every item needs a description
  kProgrammed,    // the description programs the item, which then sells by its
                  // code; a price given there becomes the item's programmed price
};

struct ReceiptCountry {
  const char* country;  // the Country key, exactly
  DocumentOpening opening;
  bool programsCustomer;  // CompanyID without a ClientID programs the buyer
  SaleKind itemSale;
  bool receiptStateAmount;   // the receipt state may add group '7' to a total read
  const char* itemlessType;  // the Type text of a document without items; nullptr: none
};

// ---- one receipt command ----

// One receipt command: what is read from its root before the printer is
// touched, and the department the items carry on.
struct ReceiptRun {
  TiXmlElement* root = nullptr;
  const char* type = nullptr;                // the root's Type, nullptr when absent
  const ReceiptCountry* country = nullptr;   // looked up once for the run
  const char* refundReceipt = nullptr;       // RefundReceipt as written
  bool refund = false;                       // RefundReceipt present and not empty
  bool itemless = false;                     // the country's Type without items
  int itemCount = 0;                         // -1 for an itemless document
  int descriptionLength = 0;
  unsigned department = 1;  // the current department: each item giving one replaces it
};

// Texts of the command file in the printer code page, cut to length.
std::string Converted(const char* text, size_t length = std::string::npos);
std::string Converted(TiXmlElement* e, const char* name, size_t length = std::string::npos);

// The variant character of MakeSubtotal; it matters in protocol variant 1 only.
constexpr uint8_t kVariantChar = 255;

// ---- the document (receipt_document.cpp) ----

// The client reference, the operator, the opening and its log line.
int OpenDocument(const ReceiptRun& run);
// The close, its log line and the wait for the printer. closeSkipped: the
// resume point lies past the close.
int CloseDocument(const ReceiptRun& run, bool& closeSkipped);
// Change and ReceiptNumber into the result; a failed read only leaves them out.
int ReportChangeAndNumber(const ReceiptRun& run, bool closeSkipped);

// ---- items and subtotals (receipt_items.cpp) ----

// Whether an item is to be found or programmed by its description: one
// with a Description and no Code, where the country programs items.
bool HasItemToProgram(const ReceiptRun& run);
// Each Item in document order; a bad one ends the command (37) with the
// items before it on the open document.
int SellItems(ReceiptRun& run);
// Each Subtotal in document order.
int ApplySubtotals(const ReceiptRun& run);

// ---- total and payments (receipt_payments.cpp) ----

// Fills the payment-name cache before the document opens.
void ReadPaymentNamesFirst();
// The receipt's total, into the result as Total.
int ReportTotal(const ReceiptRun& run);
// Each Payment in document order.
int RegisterPayments(const ReceiptRun& run);
// Whatever is still due, in cash.
int PayRemainder(const ReceiptRun& run);
// A Total or Change entry of the result.
void AddMoneyOutput(const char* name, double value);
