// The receipt's total, its payments and the remainder, and the printer's
// payment names.
#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "attributes.h"
#include "device_error.h"
#include "dispatch.h"
#include "handlers.h"
#include "lumo_fp.h"
#include "output.h"
#include "receipt.h"
#include "receipt_state.h"
#include "run_state.h"

namespace {

constexpr int kCmdIllegal = 2;  // command-result nibble "illegal"
constexpr uint32_t kStateFlagNoGroup7 = 1u << 4;
constexpr int kGroup7 = 7;
constexpr size_t kMoneyEntrySize = 400;

// Out of paper, the printer refuses what it would otherwise do: that is a
// device error, not "nothing due".
bool IsIllegalStatus(int result) {
  return result >= 1 && result <= 255 && FpCommandResultOf(result) == kCmdIllegal &&
         FpStateOf(result) != FP_STATE_PAPER_OUT;
}

// The receipt state may add group '7' to the total (where the country says
// so). Always takes its counter slot there, so that the numbering of a rerun
// matches the first run; with perform false the slot is kept without reading.
int AddReceiptStateAmount(const ReceiptCountry& country, double& total, bool perform) {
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

// When a total read adds the receipt-state amount.
enum class StateAmount {
  kUnlessIllegal,  // the receipt's total: not to a refused read
  kAlways,         // before a payment
  kWhenDue,        // before the remainder: only when something is still due
};

struct TotalRead {
  double total = 0;      // what is still due, the receipt-state amount added
  bool illegal = false;  // refused as illegal: no receipt open, nothing due any more
  bool due = false;      // the printer answered more than 0, before that amount
};

// The total read as counted steps: read on every run, also past the resume
// point, since what follows needs what is still due. slots: the counter
// slots the read takes (a payment's read takes two), so that the steps
// after it number as in the first run. Then the receipt-state amount, whose
// slot is taken whether or not it is added. 0, or 39 after the device error
// report.
int ReadCountedTotal(const ReceiptCountry& country, int slots, StateAmount add, TotalRead& read) {
  CountedStep();
  const int result = ReadTotal(read.total, read.illegal);
  for (int slot = 1; slot < slots; ++slot) CountedStep();
  if (result) return ReportDeviceError(result);
  read.due = read.total > 0;
  const bool perform = add == StateAmount::kAlways ||
                       (add == StateAmount::kUnlessIllegal && !read.illegal) ||
                       (add == StateAmount::kWhenDue && read.due);
  return AddReceiptStateAmount(country, read.total, perform);
}

int MakePaymentStep(unsigned type, double amount, const char* typeText) {
  int status =
      RunGuarded([&] { return g_fiscalPrinter.MakePayment(type, false, 0, amount, false); });
  if (status) return status;
  WriteOpLog("PrintRecTotal\t%s:%s %.2lf", typeText, "", amount);
  return EXIT_OK;
}

// A number, or one of the printer's payment names; absent is 0.
int ReadPaymentType(TiXmlElement* e, int k, unsigned& type) {
  type = 0;
  const AttrValue typeNumber = ReadAttribute(e, "Type", AttrKind::kCInteger);
  if (typeNumber.present()) {
    if (typeNumber.integer < 0 || typeNumber.integer > 0xFFFFFFFFLL)
      return NumberedError("Invalid type for payment #%d.", k);
    type = static_cast<unsigned>(typeNumber.integer);
  } else if (typeNumber.invalid()) {  // a payment name
    int index = PaymentTypeByName(Converted(e->Attribute("Type")));
    if (index < 0) return NumberedError("Invalid type for payment #%d.", k);
    type = static_cast<unsigned>(index);
  }
  return EXIT_OK;
}

int RegisterPayment(TiXmlElement* e, int k, const ReceiptCountry& country) {
  const char* typeText = e->Attribute("Type");
  unsigned type = 0;
  if (int status = ReadPaymentType(e, k, type)) return status;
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

  TotalRead read;
  if (int status = ReadCountedTotal(country, 2, StateAmount::kAlways, read)) return status;
  const double t = read.total;
  double amount = requested.number != 0 ? cents.number : t;
  if (type != 0 && amount > t) amount = t;
  if (t == 0 || amount == 0) {
    CountedStep();  // the payment's place: the steps after number as if it paid
    return EXIT_OK;
  }
  return MakePaymentStep(type, amount, typeText ? typeText : "0");
}

}  // namespace

void AddMoneyOutput(const char* name, double value) {
  // Wide enough for any double the printer answers.
  char entry[kMoneyEntrySize];
  snprintf(entry, sizeof entry, "%s=\"%.2lf\"", name, value);
  AddOutput(entry);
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

void ReadPaymentNamesFirst() { PaymentTypeByName("0"); }

int ReportTotal(const ReceiptRun& run) {
  // Resumed past this read, payments may have been made: it reads what is
  // still due, not the receipt's total.
  const bool totalAfterPayments = g_opCounter < g_resumePoint;
  TotalRead read;
  if (int status = ReadCountedTotal(*run.country, 1, StateAmount::kUnlessIllegal, read))
    return status;
  if (!read.illegal && !totalAfterPayments) AddMoneyOutput("Total", read.total);
  return EXIT_OK;
}

int RegisterPayments(const ReceiptRun& run) {
  int k = 0;
  for (TiXmlElement* e = run.root->FirstChildElement("Payment"); e;
       e = e->NextSiblingElement("Payment")) {
    if (int status = RegisterPayment(e, ++k, *run.country)) return status;
  }
  return EXIT_OK;
}

// Its steps take their counter slots whether or not anything is due, so
// that a rerun after the payment (for example at the close) numbers the
// close as the first run did and still performs it.
int PayRemainder(const ReceiptRun& run) {
  TotalRead read;
  if (int status = ReadCountedTotal(*run.country, 2, StateAmount::kWhenDue, read)) return status;
  if (!read.due) {
    CountedStep();  // the payment's place
    return EXIT_OK;
  }
  return MakePaymentStep(0, run.refund ? 0 : read.total, "0");
}
