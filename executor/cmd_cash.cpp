// Cash in and out, non-fiscal receipts and the additional lines.
#include <tinyxml.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codepage.h"
#include "device_error.h"
#include "dispatch.h"
#include "handlers.h"
#include "lumo_fp.h"
#include "run_state.h"
#include "util.h"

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

// A decimal amount rounded to cents. Hexadecimal floats and values that are
// not finite are refused like any other bad number.
bool ParseAmount(const char* text, double& amount) {
  double value = 0;
  const char* end = nullptr;
  if (!ParseDecimal(text, value, &end) || *end != '\0') return false;
  double rounded = std::round(value * 100.0) / 100.0;
  if (!std::isfinite(rounded)) return false;
  amount = rounded;
  return true;
}

// Operator of the root: a decimal number 1..255 replaces the configured one.
void TakeOperator(TiXmlElement* root) {
  const char* text = root->Attribute("Operator");
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (*end == '\0' && value >= 1 && value <= 255) g_operatorId = static_cast<unsigned char>(value);
}

struct CashAmount {
  double amount;  // rounded to cents
};

int CancelFirst() {
  return RunGuarded([] { return g_fiscalPrinter.CancelOpenReceipt(0); });
}

int OpenNonFiscal() {
  return RunGuarded([] {
    return g_fiscalPrinter.OpenNonFiscalReceipt(g_operatorId, g_operatorPwd.c_str(), false);
  });
}

int CloseNonFiscal() {
  return RunGuarded([] { return g_fiscalPrinter.CloseNonFiscalReceipt(); });
}

int PrintLine(const std::string& text) {
  return RunGuarded([&text] { return g_fiscalPrinter.PrintFreeText(text.c_str(), 0); });
}

}  // namespace

int PrintAdditionalLines(TiXmlElement* root) {
  std::string text;
  for (TiXmlElement* e = root->FirstChildElement("AdditionalLine"); e;
       e = e->NextSiblingElement("AdditionalLine")) {
    if (!LineText(e, "Message", text)) continue;
    if (int status = PrintLine(text)) return status;
  }
  return EXIT_OK;
}

int HandleNonFiscal(TiXmlElement* root) {
  if (root->FirstChildElement("Print") == nullptr) return EXIT_OK;

  if (g_continueMode != 1) {
    if (int status = CancelFirst()) return status;
    if (g_continueMode == 2) return EXIT_OK;
    if (int status = OpenNonFiscal()) return status;
  }

  std::string text;
  for (TiXmlElement* e = root->FirstChildElement("Print"); e; e = e->NextSiblingElement("Print")) {
    if (!LineText(e, "Data", text)) continue;
    if (int status = PrintLine(text)) return status;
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
    ++n;
    const char* text = e->Attribute("Amount");
    if (text == nullptr) continue;
    double amount = 0;
    if (!ParseAmount(text, amount)) {
      SetErrorText("Invalid cash amount #" + std::to_string(n) + ".");
      ok = false;
      break;
    }
    amounts.push_back({amount});
  }
  return amounts;
}

int HandleCash(TiXmlElement* root, int direction) {
  TakeOperator(root);
  if (root->FirstChildElement("Cash") == nullptr) return EXIT_OK;
  // Continue 2 only cancels: its amounts are never used.
  bool ok = true;
  std::vector<CashAmount> amounts;
  if (g_continueMode != 2) amounts = ParseCashAmounts(root, ok);
  if (!ok) return EXIT_CONTENT;

  bool wrapped = false;
  if (g_continueMode != 1) {
    if (int status = CancelFirst()) return status;
    if (g_continueMode == 2) return EXIT_OK;
    if (!IsCountryRO() &&
        (CountChildElements(root, "Cash") > 1 || root->FirstChildElement("AdditionalLine") != nullptr)) {
      wrapped = true;  // also when the opening is skipped on resume
      if (int status = OpenNonFiscal()) return status;
    }
  }

  WriteOpLog("BeginFiscalReceipt\t%s", direction ? "CASH_IN" : "CASH_OUT");

  for (const CashAmount& cash : amounts) {
    const double amount = cash.amount;
    double signedAmount = direction ? amount : -amount;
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
