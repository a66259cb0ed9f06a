// Cash in and out, non-fiscal receipts and the additional lines.
#include <tinyxml.h>

#include <cstring>
#include <string>
#include <vector>

#include "attributes.h"
#include "codepage.h"
#include "device_error.h"
#include "dispatch.h"
#include "handler_steps.h"
#include "handlers.h"
#include "lumo_fp.h"
#include "run_state.h"

namespace {

constexpr unsigned kNonFiscalWaitMs = 3000;

// A line's text: the attribute when present, else the element's text;
// false when it has neither.
bool LineText(TiXmlElement* e, const char* attribute, std::string& text) {
  const char* value = e->Attribute(attribute);
  if (value == nullptr) value = e->GetText();
  if (value == nullptr) return false;
  text = ToPrinterCodePage(value);
  return true;
}

struct CashAmount {
  double amount;  // rounded to cents
};

int OpenNonFiscal() {
  return RunGuarded([] {
    return g_fiscalPrinter.OpenNonFiscalReceipt(g_operatorId, g_operatorPwd.c_str(), false);
  });
}

int CloseNonFiscal() {
  return RunGuarded([] { return g_fiscalPrinter.CloseNonFiscalReceipt(); });
}

}  // namespace

int PrintAdditionalLines(TiXmlElement* root) {
  std::string text;
  for (TiXmlElement* e = root->FirstChildElement("AdditionalLine"); e;
       e = e->NextSiblingElement("AdditionalLine")) {
    if (!LineText(e, "Message", text)) continue;
    if (int status = PrintTextLine(text)) return status;
  }
  return EXIT_OK;
}

int HandleNonFiscal(const CommandCall& call) {
  TiXmlElement* root = call.root;
  if (root->FirstChildElement("Print") == nullptr) return EXIT_OK;

  Prologue next;
  if (int status = RunPrologue(next)) return status;
  if (next == Prologue::kCancelOnly) return EXIT_OK;
  if (next == Prologue::kOpen) {
    if (int status = OpenNonFiscal()) return status;
  }

  std::string text;
  for (TiXmlElement* e = root->FirstChildElement("Print"); e; e = e->NextSiblingElement("Print")) {
    if (!LineText(e, "Data", text)) continue;
    if (int status = PrintTextLine(text)) return status;
  }

  // Closed also with Continue 1, which finishes a receipt left open.
  if (int status = CloseNonFiscal()) return status;
  g_fiscalPrinter.WaitReady(kNonFiscalWaitMs);  // printing may still go on; not an error
  return EXIT_OK;
}

// Every amount is checked before the printer is touched: a movement once
// registered cannot be taken back, so a corrected file run again would
// register it twice.
static std::vector<CashAmount> ParseCashAmounts(TiXmlElement* root, bool& ok) {
  std::vector<CashAmount> amounts;
  ok = true;
  int n = 0;
  for (TiXmlElement* e = root->FirstChildElement("Cash"); e; e = e->NextSiblingElement("Cash")) {
    AttrValue amount;
    // The direction is the command's: a negative amount would reverse it.
    const AttrRow rows[] = {
        {"Amount", AttrKind::kCents, &amount, "Invalid cash amount #%d.", AttrNonNegative()}};
    if (ReadAttributes(e, rows, ++n) != EXIT_OK) {
      ok = false;
      break;
    }
    if (amount.present()) amounts.push_back({amount.number});
  }
  return amounts;
}

int HandleCash(const CommandCall& call) {
  TiXmlElement* root = call.root;
  const bool cashIn = strcmp(call.word, "cashin") == 0;
  TakeOperator(root);
  if (root->FirstChildElement("Cash") == nullptr) return EXIT_OK;
  // Continue 2 only cancels: its amounts are never used.
  bool ok = true;
  std::vector<CashAmount> amounts;
  if (g_continueMode != kContinueCancelOnly) amounts = ParseCashAmounts(root, ok);
  if (!ok) return EXIT_CONTENT;

  bool wrapped = false;
  Prologue next;
  if (int status = RunPrologue(next)) return status;
  if (next == Prologue::kCancelOnly) return EXIT_OK;
  if (next == Prologue::kOpen) {
    if (!IsCountryRO() && (CountChildElements(root, "Cash") > 1 ||
                           root->FirstChildElement("AdditionalLine") != nullptr)) {
      wrapped = true;  // also when the opening is skipped on resume
      if (int status = OpenNonFiscal()) return status;
    }
  }

  WriteOpLog("BeginFiscalReceipt\t%s", cashIn ? "CASH_IN" : "CASH_OUT");

  for (const CashAmount& cash : amounts) {
    const double amount = cash.amount;
    double signedAmount = cashIn ? amount : -amount;
    int status = RunGuarded([signedAmount] {
      return g_fiscalPrinter.CashInOut(g_operatorId, g_operatorPwd.c_str(), 0, signedAmount,
                                       nullptr);
    });
    if (status) return status;
    WriteOpLog("PrintRecCash\t%.2lf", amount);
  }

  if (int status = PrintAdditionalLines(root)) return status;

  if (wrapped) {
    if (int status = CloseNonFiscal()) return status;
    WriteOpLog("EndFiscalReceipt");
  }
  return EXIT_OK;
}
