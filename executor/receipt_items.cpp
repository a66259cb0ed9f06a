// The receipt's items and subtotals.
#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "attributes.h"
#include "dispatch.h"
#include "handler_steps.h"
#include "item_db.h"
#include "lumo_fp.h"
#include "output.h"
#include "receipt.h"
#include "run_state.h"

namespace {

constexpr size_t kExtraLineLength = 30;  // Description1..3 of an extended sale
constexpr size_t kCodeTextLength = 20;   // the code text of an extended sale
constexpr size_t kUnitLength = 19;
constexpr size_t kProgrammedUnitLength = 2;
constexpr long long kMaxItemCode = 99999;
constexpr int kSubtotalAmount = 1;
constexpr int kSubtotalPercent = 5;
constexpr int kSaleAmountAdjustment = 1;  // else a percentage
constexpr int kSaleVoid = 2;
constexpr size_t kMessageSize = 512;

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

// An item's Description without its leading blanks; null when it has none.
const char* DescriptionOf(TiXmlElement* e) {
  const char* description = e->Attribute("Description");
  while (description && *description == ' ') ++description;
  return description;
}

// Reads and checks the attributes of item n; a message ends the command (37).
int ReadItem(TiXmlElement* e, int n, ReceiptRun& run, ItemSale& item) {
  item.description = DescriptionOf(e);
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

// The one guarded sale of an item by its text, in the country's kind; a
// department sale takes the place of a free one.
int SendTextSale(TiXmlElement* e, const ItemSale& item, const ReceiptRun& run, const char* text) {
  const uint8_t vat = static_cast<uint8_t>(item.vatGroup);
  const SaleKind sale = run.country->itemSale;
  if (sale == SaleKind::kExtended) {
    std::string codeField = Converted(item.codeText, kCodeTextLength);
    std::string line1 = Converted(e, "Description1", kExtraLineLength);
    std::string line2 = Converted(e, "Description2", kExtraLineLength);
    std::string line3 = Converted(e, "Description3", kExtraLineLength);
    int iscPercent = item.isc ? g_iscValue : 0;
    return RunGuarded([&] {
      return g_fiscalPrinter.SellItemExtended(codeField.c_str(), text, line1.c_str(), item.price,
                                              item.quantity, item.adjustment, line2.c_str(),
                                              line3.c_str(), item.vatGroup, iscPercent);
    });
  }
  if (item.departmentSale) {
    // The void is carried by the negative price alone.
    return RunGuarded([&] {
      return g_fiscalPrinter.SellDepartmentItem(text, run.department, item.AmountFlag(), item.price,
                                                item.quantity, item.adjustment);
    });
  }
  if (sale == SaleKind::kFreeAbsolute) {
    return RunGuarded([&] {
      return g_fiscalPrinter.SellFreeItem(text, vat, item.SaleFlags(), std::fabs(item.price),
                                          item.quantity, item.adjustment, 1);
    });
  }
  return RunGuarded([&] {
    return g_fiscalPrinter.SellFreeItem(text, vat, item.SaleFlags() & ~kSaleVoid, item.price,
                                        item.quantity, item.adjustment, 1);
  });
}

// The item by its text, between its optional pre- and post-line, each a
// guarded step of its own.
int SellByText(TiXmlElement* e, const ItemSale& item, const ReceiptRun& run) {
  std::string itemText = Converted(item.description, static_cast<size_t>(run.descriptionLength));
  if (!item.unit.empty()) itemText += "/" + item.unit;

  std::string preLine = Converted(e, "PreLine");
  if (!preLine.empty()) {
    if (int status = PrintTextLine(preLine)) return status;
  }

  const char* text = itemText.c_str();
  if (int status = SendTextSale(e, item, run, text)) return status;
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
  if (run.country->itemSale == SaleKind::kProgrammed && price > 0)
    UpdateItemPrice(item.code, price);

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

// The described item found or programmed, which sets its code. A counted
// step, so performed on every run: the sale by code after it needs that code
// on a rerun too.
int ProgramDescribedItem(ItemSale& item, const ReceiptRun& run) {
  CountedStep();
  const std::string unit = item.unit.substr(0, kProgrammedUnitLength);
  return ProgramSaleItem(Converted(item.description), unit, item.code, item.vatGroup, item.price,
                         run.descriptionLength, run.department);
}

// Counted steps, performed on every run; their failure changes nothing.
void ShowDisplayLines(TiXmlElement* e) {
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
}

int SellItem(TiXmlElement* e, int n, ReceiptRun& run) {
  ItemSale item;
  if (int status = ReadItem(e, n, run, item)) return status;

  const SaleKind sale = run.country->itemSale;
  bool soldByText = false;
  if (item.HasDescription() && sale == SaleKind::kProgrammed) {
    if (int status = ProgramDescribedItem(item, run)) return status;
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

  ShowDisplayLines(e);
  return EXIT_OK;
}

// ---- one subtotal ----

// A zero value does nothing and takes no counter slot; otherwise its
// description line and the adjustment are guarded steps.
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

}  // namespace

bool HasItemToProgram(const ReceiptRun& run) {
  if (run.country->itemSale != SaleKind::kProgrammed) return false;
  for (TiXmlElement* e = run.root->FirstChildElement("Item"); e; e = e->NextSiblingElement("Item")) {
    const char* description = DescriptionOf(e);
    if (!description || !*description) continue;
    const AttrValue code = ReadAttribute(e, "Code", AttrKind::kCInteger);
    if (!code.present() || code.integer <= 0) return true;
  }
  return false;
}

int SellItems(ReceiptRun& run) {
  int n = 0;
  for (TiXmlElement* e = run.root->FirstChildElement("Item"); e;
       e = e->NextSiblingElement("Item")) {
    if (int status = SellItem(e, ++n, run)) return status;
  }
  return EXIT_OK;
}

int ApplySubtotals(const ReceiptRun& run) {
  int m = 0;
  for (TiXmlElement* e = run.root->FirstChildElement("Subtotal"); e;
       e = e->NextSiblingElement("Subtotal")) {
    if (int status = ApplySubtotal(e, ++m)) return status;
  }
  return EXIT_OK;
}
