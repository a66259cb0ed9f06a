// The receipt and refund command: one fiscal document from one command file.
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "attributes.h"
#include "client_db.h"
#include "config.h"
#include "device_error.h"
#include "dispatch.h"
#include "handler_steps.h"
#include "handlers.h"
#include "item_db.h"
#include "lumo_fp.h"
#include "output.h"
#include "receipt_state.h"
#include "run_state.h"
#include "util.h"

namespace {

constexpr int kDefaultDescriptionLength = 32;
constexpr int kMaxDescriptionLength = 128;
constexpr size_t kClientIdMax = 18;        // longer ClientID texts are ignored
constexpr size_t kCompanyInfoLimit = 508;  // BA customer fields together
constexpr size_t kInvoiceFieldLength = 39;
constexpr size_t kDocumentLineLength = 32;
constexpr size_t kDocumentVatLength = 20;
constexpr size_t kDocumentReceiptLength = 23;
constexpr size_t kDocumentDateLength = 16;
constexpr size_t kExtraLineLength = 30;  // PA Description1..3
constexpr size_t kCodeTextLength = 20;   // PA item code text
constexpr size_t kUnitLength = 19;
constexpr size_t kUnitLengthBA = 2;
constexpr long long kMaxItemCode = 99999;
constexpr uint8_t kVariantChar = 255;
constexpr int kSubtotalAmount = 1;
constexpr int kSubtotalPercent = 5;
constexpr unsigned kWaitMs = 15000;
constexpr unsigned kDeferredWaitBaseMs = 10000;
constexpr unsigned kDeferredWaitPerItemMs = 1000;
constexpr long long kMaxWaitMs = 0x7FFFFFFF;
constexpr int kFlagRefund = 4;
constexpr int kFlagDeferred = 2;
constexpr int kSaleAmountAdjustment = 1;  // else a percentage
constexpr int kSaleVoid = 2;
constexpr int kCmdIllegal = 2;  // command-result nibble "illegal"
constexpr uint32_t kStateFlagOpen = 1u << 0;
constexpr uint32_t kStateFlagNoGroup7 = 1u << 4;
constexpr int kGroup7 = 7;
constexpr size_t kMessageSize = 512;
constexpr size_t kMoneyEntrySize = 400;

// Texts of the command file in the printer code page, cut to length.
std::string Converted(const char* text, size_t length = std::string::npos) {
  return ReadAttributeText(text, AttrKind::kConvertedText, AttrCut(length)).text;
}

std::string Converted(TiXmlElement* e, const char* name, size_t length = std::string::npos) {
  return ReadAttribute(e, name, AttrKind::kConvertedText, AttrCut(length)).text;
}

int DescriptionLength() {
  const std::string section = DeviceSection();
  int nameLength = ConfigGetInt(section, "ItemNameLength", kDefaultDescriptionLength);
  int length = ConfigGetInt(section, "DescriptionLength", nameLength);
  if (length < 1 || length > kMaxDescriptionLength) length = kDefaultDescriptionLength;
  return length;
}

// Out of paper, the printer refuses what it would otherwise do: that is a
// device error, not "nothing due".
bool IsIllegalStatus(int result) {
  return result >= 1 && result <= 255 && FpCommandResultOf(result) == kCmdIllegal &&
         FpStateOf(result) != FP_STATE_PAPER_OUT;
}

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
  bool programsCustomer;     // CompanyID without a ClientID programs the buyer
  SaleKind itemSale;
  bool receiptStateAmount;   // the receipt state may add group '7' to a total read
  const char* itemlessType;  // the Type text of a document without items; nullptr: none
};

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

// ---- totals ----

// PA only: the receipt state may add group '7' to the total. Always takes its
// counter slot in PA, so that the numbering of a rerun matches the first run;
// with perform false the slot is kept without reading.
int AddReceiptStateAmount(const ReceiptCountry& country, double& total, bool perform = true) {
  if (!country.receiptStateAmount) return EXIT_OK;
  if (!GuardedStep() || !perform) return EXIT_OK;
  CurrentReceiptInfo info;
  memset(&info, 0, sizeof info);
  int result = g_fiscalPrinter.ReadCurrentReceiptInfo(&info);
  if (result != 0) return ReportDeviceError(result);
  if ((info.stateFlags & kStateFlagNoGroup7) == 0) total += info.vatGroupAmount[kGroup7];
  return EXIT_OK;
}

// The running total (what is still due); 0 when the read fails. Returns 0,
// or the driver result for the caller to report; a refusal as illegal (no
// receipt open, nothing due any more) is no failure and sets illegal.
int ReadTotal(double& total, bool& illegal) {
  total = 0;
  illegal = false;
  int result = g_fiscalPrinter.MakeSubtotal(&total, 0, kVariantChar, 0);
  if (result == 0) return 0;
  total = 0;
  if (IsIllegalStatus(result)) {
    illegal = true;
    return 0;
  }
  return result;
}

// A Total or Change entry; wide enough for any double the printer answers.
void AddMoneyOutput(const char* name, double value) {
  char entry[kMoneyEntrySize];
  snprintf(entry, sizeof entry, "%s=\"%.2lf\"", name, value);
  AddOutput(entry);
}

// ---- one item ----

struct ReceiptRun {
  const ReceiptCountry* country = &kOtherCountry;  // looked up once for the run
  int descriptionLength = kDefaultDescriptionLength;
  unsigned department = 1;  // the run's current department
};

// The values of one item during its sale.
struct ItemSale {
  const char* description = nullptr;  // leading blanks skipped; null or empty: none
  const char* codeText = nullptr;
  std::string unit;
  bool isc = false;
  bool departmentSale = false;
  long long code = 0;
  double price = 0;  // signed: negative for a void
  double quantity = 1;
  double adjustment = 0;  // negative for a discount
  bool percent = false;
  char vatGroup = '1';

  bool HasDescription() const { return description != nullptr && *description != '\0'; }
  int AmountFlag() const { return percent ? 0 : kSaleAmountAdjustment; }
  int SaleFlags() const { return AmountFlag() | (price < 0 ? kSaleVoid : 0); }
  const char* VoidText() const { return price < 0 ? "Void" : ""; }
};

// Reads and checks the attributes of item n; a message ends the command (37).
int ReadItem(TiXmlElement* e, int n, ReceiptRun& run, ItemSale& item) {
  item.description = e->Attribute("Description");
  if (item.description) {
    while (*item.description == ' ') ++item.description;
  }
  item.codeText = e->Attribute("Code");

  const SaleKind sale = run.country->itemSale;
  if (sale == SaleKind::kExtended) {
    if (!item.HasDescription())
      return NumberedError("Item #%d has to have \"Description\" attribute.", n);
  } else if (!item.HasDescription() && item.codeText == nullptr) {
    return NumberedError("Item #%d has to have \"Code\" or \"Description\" attribute.", n);
  }

  AttrValue unit, isc, department, code, price, quantity, discount, surcharge, vat;
  // In this order; the first bad one is named.
  const AttrRow rows[] = {
      {"UnitName", AttrKind::kConvertedText, &unit, nullptr, AttrCut(kUnitLength)},
      {"ISC", AttrKind::kFlag, &isc},
      // A value beyond 16 bits would land in another department.
      {"Department", AttrKind::kCInteger, &department, "Invalid department for item #%d.",
       AttrRange(0, 0xFFFF)},
      // An extended sale sends the code as text.
      {"Code", sale == SaleKind::kExtended ? AttrKind::kText : AttrKind::kCInteger, &code,
       "Invalid code for item #%d."},
      {"Price", AttrKind::kCents, &price, "Invalid price for item #%d.", AttrNonZero()},
      {"Quantity", AttrKind::kDecimal, &quantity, "Invalid quantity for item #%d.",
       AttrNonZero(3)},  // sent with three decimals
      {"Discount", AttrKind::kPercentLax, &discount, "Invalid discount for item #%d."},
      {"Surcharge", AttrKind::kPercentLax, &surcharge, "Invalid surcharge for item #%d."},
      {"VatInfo", AttrKind::kFirstChar, &vat},
  };
  if (int status = ReadAttributes(e, rows, n)) return status;

  item.unit = unit.text;
  item.isc = isc.on;
  if (department.present()) {
    run.department = static_cast<unsigned>(department.integer);
    item.departmentSale = department.integer != 0;
  }
  item.code = code.integer;
  item.price = price.number;
  if (quantity.present()) item.quantity = quantity.number;
  if (item.quantity < 0) {  // a void sale
    item.quantity = -item.quantity;
    item.price = -item.price;
  }
  if (surcharge.present()) {  // replaces a discount
    item.adjustment = surcharge.number;
    item.percent = surcharge.on;
  } else if (discount.present()) {
    item.adjustment = -discount.number;
    item.percent = discount.on;
  }
  if (vat.first() != '\0') item.vatGroup = vat.first();  // an empty one is absent
  return EXIT_OK;
}

// The item by its text, between its optional pre- and post-line.
int SellByText(TiXmlElement* e, const ItemSale& item, const ReceiptRun& run) {
  std::string itemText = Converted(item.description, static_cast<size_t>(run.descriptionLength));
  if (!item.unit.empty()) itemText += "/" + item.unit;

  std::string preLine = Converted(e, "PreLine");
  if (!preLine.empty()) {
    if (int status = PrintTextLine(preLine)) return status;
  }

  const char* text = itemText.c_str();
  const uint8_t vat = static_cast<uint8_t>(item.vatGroup);
  const SaleKind sale = run.country->itemSale;
  int status;
  if (sale == SaleKind::kExtended) {
    std::string codeField = Converted(item.codeText, kCodeTextLength);
    std::string line1 = Converted(e, "Description1", kExtraLineLength);
    std::string line2 = Converted(e, "Description2", kExtraLineLength);
    std::string line3 = Converted(e, "Description3", kExtraLineLength);
    int iscPercent = item.isc ? g_iscValue : 0;
    status = RunGuarded([&] {
      return g_fiscalPrinter.SellItemExtended(codeField.c_str(), text, line1.c_str(), item.price,
                                              item.quantity, item.adjustment, line2.c_str(),
                                              line3.c_str(), item.vatGroup, iscPercent);
    });
  } else if (item.departmentSale) {
    // The void is carried by the negative price alone.
    status = RunGuarded([&] {
      return g_fiscalPrinter.SellDepartmentItem(text, run.department, item.AmountFlag(), item.price,
                                                item.quantity, item.adjustment);
    });
  } else if (sale == SaleKind::kFreeAbsolute) {
    status = RunGuarded([&] {
      return g_fiscalPrinter.SellFreeItem(text, vat, item.SaleFlags(), std::fabs(item.price),
                                          item.quantity, item.adjustment, 1);
    });
  } else {
    status = RunGuarded([&] {
      return g_fiscalPrinter.SellFreeItem(text, vat, item.SaleFlags() & ~kSaleVoid, item.price,
                                          item.quantity, item.adjustment, 1);
    });
  }
  if (status) return status;
  WriteOpLog("PrintRecItem%s\tItem %s, Qty %.3lf, Price %.2lf", item.VoidText(), text,
             item.quantity, item.price);

  std::string postLine = Converted(e, "PostLine");
  if (!postLine.empty()) return PrintTextLine(postLine);
  return EXIT_OK;
}

// The item by its programmed number (1..99999).
int SellByCode(const ItemSale& item, const ReceiptRun& run) {
  const unsigned plu = static_cast<unsigned>(item.code);
  const double price = item.price;
  int status;
  if (price == 0) {
    // At the programmed price; a negative quantity still sells normally.
    status = RunGuarded([&] {
      return g_fiscalPrinter.SellPluItem(false, plu, item.AmountFlag(), item.quantity,
                                         item.adjustment);
    });
  } else {
    status = RunGuarded([&] {
      return g_fiscalPrinter.SellPluItemWithPrice(price < 0, plu, item.AmountFlag(), item.quantity,
                                                  item.adjustment, std::fabs(price));
    });
  }
  if (status) return status;
  if (run.country->itemSale == SaleKind::kProgrammed && price > 0) UpdateItemPrice(item.code, price);

  std::string text;
  char part[kMessageSize];
  snprintf(part, sizeof part, "Item %u, Qty %.3lf", plu, item.quantity);
  text = part;
  if (price != 0) {
    snprintf(part, sizeof part, ", Price %.02lf", std::fabs(price));
    text += part;
  }
  if (item.percent) {
    snprintf(part, sizeof part, ", Discount %.2lf%%", item.adjustment);
    text += part;
  } else if (item.adjustment != 0) {
    snprintf(part, sizeof part, ", Discount %.2lf", item.adjustment);
    text += part;
  }
  WriteOpLog("PrintRecItem%s\t%s", item.VoidText(), text.c_str());
  return EXIT_OK;
}

int SellItem(TiXmlElement* e, int n, ReceiptRun& run) {
  ItemSale item;
  if (int status = ReadItem(e, n, run, item)) return status;

  const SaleKind sale = run.country->itemSale;
  bool soldByText = false;
  if (item.HasDescription() && sale == SaleKind::kProgrammed) {
    CountedStep();
    const std::string unit = item.unit.substr(0, kUnitLengthBA);
    if (int status = ProgramSaleItem(Converted(item.description), unit, item.code, item.vatGroup,
                                     item.price, run.descriptionLength, run.department))
      return status;
  } else if (item.HasDescription()) {
    if (int status = SellByText(e, item, run)) return status;
    soldByText = true;
  }

  if (!soldByText && sale != SaleKind::kExtended) {
    // A code the printer cannot sell would leave the item off the receipt.
    if (item.code < 1 || item.code > kMaxItemCode)
      return NumberedError("Invalid code for item #%d.", n);
    if (int status = SellByCode(item, run)) return status;
  }

  // Display lines: counted, and their failure changes nothing.
  AttrValue line = ReadAttribute(e, "DisplayLine1", AttrKind::kConvertedText);
  if (line.present()) {
    CountedStep();
    g_fiscalPrinter.SetDisplayLine1(line.text.c_str());
  }
  line = ReadAttribute(e, "DisplayLine2", AttrKind::kConvertedText);
  if (line.present()) {
    CountedStep();
    g_fiscalPrinter.SetDisplayLine2(line.text.c_str());
  }
  return EXIT_OK;
}

// ---- one subtotal ----

int ApplySubtotal(TiXmlElement* e, int m) {
  AttrValue surcharge, discount;
  const AttrRow rows[] = {
      {"Surcharge", AttrKind::kPercent, &surcharge, "Invalid surcharge for subtotal #%d."},
      {"Discount", AttrKind::kPercent, &discount, "Invalid discount for subtotal #%d."},
  };
  if (int status = ReadAttributes(e, rows, m)) return status;
  const double value = surcharge.number - discount.number;
  const bool percent = discount.present() ? discount.on : surcharge.on;
  if (value == 0) return EXIT_OK;

  AttrValue description = ReadAttribute(e, "Description", AttrKind::kConvertedText);
  if (description.present()) {
    if (int status = PrintTextLine(description.text)) return status;
  }
  return RunGuarded([&] {
    double unused = 0;
    return g_fiscalPrinter.MakeSubtotal(&unused, percent ? kSubtotalPercent : kSubtotalAmount,
                                        kVariantChar, value);
  });
}

// ---- payments ----

int MakePaymentStep(unsigned type, double amount, const char* typeText) {
  int status =
      RunGuarded([&] { return g_fiscalPrinter.MakePayment(type, false, 0, amount, false); });
  if (status) return status;
  WriteOpLog("PrintRecTotal\t%s:%s %.2lf", typeText, "", amount);
  return EXIT_OK;
}

int RegisterPayment(TiXmlElement* e, int k, const ReceiptCountry& country) {
  const char* typeText = e->Attribute("Type");
  unsigned type = 0;
  const AttrValue typeNumber = ReadAttribute(e, "Type", AttrKind::kCInteger);
  if (typeNumber.present()) {
    if (typeNumber.integer < 0 || typeNumber.integer > 0xFFFFFFFFLL)
      return NumberedError("Invalid type for payment #%d.", k);
    type = static_cast<unsigned>(typeNumber.integer);
  } else if (typeNumber.invalid()) {  // a payment name
    int index = PaymentTypeByName(Converted(typeText));
    if (index < 0) return NumberedError("Invalid type for payment #%d.", k);
    type = static_cast<unsigned>(index);
  }
  // Written as 0 (or absent) it pays the whole rest; any other amount is
  // paid in cents, so one that rounds to 0 pays nothing: sent as 0.00 the
  // printer would take it for the whole rest.
  AttrValue requested, cents;
  const AttrRow rows[] = {
      {"Amount", AttrKind::kDecimal, &requested, "Invalid amount for payment #%d.",
       AttrNonNegative()},
      {"Amount", AttrKind::kCents, &cents, "Invalid amount for payment #%d.", AttrNonNegative()},
  };
  if (int status = ReadAttributes(e, rows, k)) return status;

  double t = 0;
  bool illegal = false;
  CountedStep();
  int result = ReadTotal(t, illegal);
  CountedStep();
  if (result) return ReportDeviceError(result);
  if (int status = AddReceiptStateAmount(country, t)) return status;

  double amount = requested.number != 0 ? cents.number : t;
  if (type != 0 && amount > t) amount = t;
  if (t == 0 || amount == 0) {
    CountedStep();  // the payment's place
    return EXIT_OK;
  }
  return MakePaymentStep(type, amount, typeText ? typeText : "0");
}

// Whatever is still due, in cash. Its steps take their counter slots whether
// or not anything is due, so that a rerun after the payment (for example at
// the close) numbers the close as the first run did and still performs it.
int PayRemainder(bool refund, const ReceiptCountry& country) {
  double t = 0;
  bool illegal = false;
  CountedStep();
  int result = ReadTotal(t, illegal);
  CountedStep();
  if (result) return ReportDeviceError(result);
  const bool due = t > 0;
  if (int status = AddReceiptStateAmount(country, t, due)) return status;
  if (!due) {
    CountedStep();  // the payment's place
    return EXIT_OK;
  }
  if (refund) t = 0;
  return MakePaymentStep(0, t, "0");
}

}  // namespace

int CountChildElements(TiXmlElement* element, const char* name) {
  int n = 0;
  for (TiXmlElement* e = element->FirstChildElement(name); e; e = e->NextSiblingElement(name)) ++n;
  return n;
}

int PaymentTypeByName(const std::string& name) {
  if (g_paymentNames.paymentName[0][0] == '\0') {
    if (g_fiscalPrinter.ReadPaymentNames(&g_paymentNames) != 0) {
      memset(&g_paymentNames, 0, sizeof g_paymentNames);
      return -1;
    }
  }
  for (int i = 0; i < kPaymentTypes; ++i) {
    const char* stored = g_paymentNames.paymentName[i];
    if (name == std::string(stored, strnlen(stored, sizeof g_paymentNames.paymentName[i])))
      return i;
  }
  return -1;
}

namespace {

// Steps 6 to 8: the client reference, the operator, the opening of the
// document and its begin line.
int OpenDocument(TiXmlElement* root, const char* type, const char* refundReceipt, bool refund,
                 const ReceiptCountry& country) {
  const char* companyId = root->Attribute("CompanyID");

  // 6. Client reference.
  std::string client;
  bool hasClient = false;
  const char* clientId = root->Attribute("ClientID");
  if (clientId != nullptr && strlen(clientId) <= kClientIdMax) {
    client = std::string("#") + clientId;
    hasClient = true;
  } else if (companyId != nullptr && country.programsCustomer) {
    const char* parts[] = {companyId, root->Attribute("CompanyName"),
                           root->Attribute("CompanyHQ"), root->Attribute("CompanyAddress"),
                           root->Attribute("CompanyCity")};
    size_t total = 0;
    for (const char* p : parts) total += p ? strlen(p) : 0;
    if (total >= kCompanyInfoLimit) {
      SetErrorText("Company info too long.");
      return EXIT_CONTENT;
    }
    std::string buffer;
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
      if (i) buffer += '\t';
      if (parts[i]) buffer += parts[i];
    }
    if (int status = ProgramInvoiceClient(buffer)) return status;
    if (!buffer.empty()) {
      client = "#" + buffer;
      hasClient = true;
    }
  }

  // 7. Flags and operator.
  int flags = (refund ? kFlagRefund : 0) | (g_deferredPrint != 0 ? kFlagDeferred : 0);
  TakeOperator(root);

  // 8. Open the document.
  const char* pwd = g_operatorPwd.c_str();
  int status;
  if (country.opening == DocumentOpening::kInvoiceByCompany && companyId != nullptr) {
    std::string name = Converted(root, "CompanyName", kInvoiceFieldLength);
    std::string person = Converted(root, "CompanyPerson", kInvoiceFieldLength);
    std::string vat = Converted(root, "CompanyVAT", kInvoiceFieldLength);
    std::string address = Converted(root, "CompanyAddress", kInvoiceFieldLength);
    std::string id = Converted(companyId);
    status = RunGuarded([&] {
      return g_fiscalPrinter.OpenInvoice(g_operatorId, pwd, name.c_str(), person.c_str(),
                                         id.c_str(), vat.c_str(), address.c_str());
    });
  } else if (country.opening == DocumentOpening::kFiscalDocument) {
    int documentType = 1;
    const AttrValue typeNumber = ReadAttributeText(type, AttrKind::kDecimalInteger);
    if (typeNumber.present()) documentType = static_cast<int>(typeNumber.integer & 0xFF);
    const char* line2 = root->Attribute("CompanyLine2");
    if (line2 == nullptr) line2 = root->Attribute("CompanyAddress");
    const char* line3 = root->Attribute("CompanyLine3");
    if (line3 == nullptr) line3 = root->Attribute("CompanyCity");
    std::string name = Converted(root, "CompanyName", kDocumentLineLength);
    std::string l2 = Converted(line2, kDocumentLineLength);
    std::string l3 = Converted(line3, kDocumentLineLength);
    std::string vat = Converted(root, "CompanyVAT", kDocumentVatLength);
    std::string applied = Converted(root, "AppliedToReceipt", kDocumentReceiptLength);
    std::string date = Converted(root, "AppliedToReceiptDate", kDocumentDateLength);
    status = RunGuarded([&] {
      return g_fiscalPrinter.OpenFiscalDocument(
          g_operatorId, pwd, documentType, g_deferredPrint != 0, name.c_str(), l2.c_str(),
          l3.c_str(), vat.c_str(), applied.c_str(), date.c_str());
    });
  } else {
    status = RunGuarded([&] {
      return g_fiscalPrinter.OpenFiscalReceipt(
          g_operatorId, pwd, (g_detailedReceipt & 0xFF) != 0, (g_printVat & 0xFF) != 0, flags,
          hasClient ? client.c_str() : nullptr, refund ? refundReceipt : nullptr);
    });
  }
  if (status) return status;

  const double refundNumber =
      refund ? ReadAttributeText(refundReceipt, AttrKind::kDecimalLax).number : 0;
  if (refund && hasClient)
    WriteOpLog("BeginFiscalReceipt\t%s, Client %s, Rcpt %.0lf", "REFUND", client.c_str(),
               refundNumber);
  else if (refund)
    WriteOpLog("BeginFiscalReceipt\t%s,%s Rcpt %.0lf", "REFUND", "", refundNumber);
  else if (hasClient)
    WriteOpLog("BeginFiscalReceipt\t%s, Client %s", "INVOICE", client.c_str());
  else
    WriteOpLog("BeginFiscalReceipt\t%s", "SALES");
  return EXIT_OK;
}

// The close as a guarded step. When its answer was lost, the receipt state
// tells whether it was done: reporting an error for a printed receipt would
// have it sent, and printed, again.
int CloseReceiptStep() {
  if (!GuardedStep()) return EXIT_OK;
  const int result = g_fiscalPrinter.CloseFiscalReceipt();
  if (result == 0) return EXIT_OK;
  if (MayHaveExecuted(result)) {
    CurrentReceiptInfo info;
    memset(&info, 0, sizeof info);
    const bool closed = g_fiscalPrinter.ReadCurrentReceiptInfo(&info) == 0 &&
                        (info.stateFlags & kStateFlagOpen) == 0;
    if (closed) return EXIT_OK;
  }
  return ReportDeviceError(result);
}

// Fills the payment-name cache before the document opens.
void ReadPaymentNamesFirst() { PaymentTypeByName("0"); }

}  // namespace

int HandleReceipt(const CommandCall& call) {
  TiXmlElement* root = call.root;
  const char* type = call.type;
  // 1. Root attributes.
  ReceiptRun run;
  run.country = &ReceiptCountryOf(g_country);
  const ReceiptCountry& country = *run.country;
  run.descriptionLength = DescriptionLength();
  const char* refundReceipt = root->Attribute("RefundReceipt");
  const bool refund = refundReceipt != nullptr && *refundReceipt != '\0';
  const bool itemless =
      country.itemlessType != nullptr && type != nullptr && strcmp(type, country.itemlessType) == 0;

  // An invoice cannot be a refund: the document would be a sale.
  if (refund && root->Attribute("CompanyID") != nullptr &&
      country.opening == DocumentOpening::kInvoiceByCompany) {
    SetErrorText("Refund receipt cannot have \"CompanyID\" attribute.");
    return EXIT_CONTENT;
  }

  // 2. Items.
  int itemCount = itemless ? -1 : CountChildElements(root, "Item");
  if (itemCount == 0 && g_continueMode != kContinueCancelOnly) {
    SetErrorText("No items in receipt.");
    return EXIT_CONTENT;
  }

  // 3. Item database.
  if (int status = CheckItemDatabaseId()) return status;

  // 4, 5. Unless the document is open already: payment names, then cancel what is open.
  Prologue next;
  if (int status = RunPrologue(next, ReadPaymentNamesFirst)) return status;
  if (next == Prologue::kCancelOnly) return EXIT_OK;
  if (next == Prologue::kOpen) {
    if (int status = OpenDocument(root, type, refundReceipt, refund, country)) return status;
  }

  if (!itemless) {
    // 10. Items.
    int n = 0;
    for (TiXmlElement* e = root->FirstChildElement("Item"); e; e = e->NextSiblingElement("Item")) {
      if (int status = SellItem(e, ++n, run)) return status;
    }

    // 11. Subtotals.
    int m = 0;
    for (TiXmlElement* e = root->FirstChildElement("Subtotal"); e;
         e = e->NextSiblingElement("Subtotal")) {
      if (int status = ApplySubtotal(e, ++m)) return status;
    }

    // 12. Total, payments and the remainder.
    // Resumed past this read, payments may have been made: it reads what is
    // still due, not the receipt's total.
    const bool totalAfterPayments = g_opCounter < g_resumePoint;
    double total = 0;
    bool illegal = false;
    CountedStep();
    if (int result = ReadTotal(total, illegal)) return ReportDeviceError(result);
    if (int status = AddReceiptStateAmount(country, total, !illegal)) return status;
    if (!illegal && !totalAfterPayments) AddMoneyOutput("Total", total);

    int k = 0;
    for (TiXmlElement* e = root->FirstChildElement("Payment"); e;
         e = e->NextSiblingElement("Payment")) {
      if (int status = RegisterPayment(e, ++k, country)) return status;
    }
    if (int status = PayRemainder(refund, country)) return status;
  }

  // 13. Additional lines, close and wait.
  if (int status = PrintAdditionalLines(root)) return status;
  const bool closeSkipped = g_opCounter < g_resumePoint;
  if (int status = CloseReceiptStep()) return status;
  WriteOpLog("EndFiscalReceipt");

  long long waitMs = kWaitMs;
  if (g_deferredPrint != 0)
    waitMs = static_cast<long long>(itemCount) * kDeferredWaitPerItemMs + kDeferredWaitBaseMs;
  const unsigned timeout = static_cast<unsigned>(std::min<long long>(waitMs, kMaxWaitMs));
  if (int status = RunGuarded([timeout] { return g_fiscalPrinter.WaitReady(timeout); },
                              ErrorSource::kReadyPing))
    return status;

  // 16, 17. Change and receipt number; a failed read only leaves them out.
  CurrentReceiptInfo info;
  memset(&info, 0, sizeof info);
  const int stateResult = g_fiscalPrinter.ReadCurrentReceiptInfo(&info);
  // A resume point past the close would otherwise end in success with the
  // receipt still open (an answer that does not parse still says open).
  if (closeSkipped && (info.stateFlags & kStateFlagOpen) != 0) {
    SetErrorText("Receipt still open: the resume point lies past its closing.");
    return EXIT_DEVICE_ERROR;
  }
  if (stateResult == 0) AddMoneyOutput("Change", info.changeAmount);
  char entry[64];
  unsigned first = 0, second = 0;
  if (g_fiscalPrinter.ReadReceiptNumbers(&first, &second) != 0) return EXIT_OK;
  snprintf(entry, sizeof entry, "ReceiptNumber=\"%06u\"", refund ? second : first);
  AddOutput(entry);
  return EXIT_OK;
}
