// The receipt's document: its opening, its close and what is read after it.
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "attributes.h"
#include "client_db.h"
#include "device_error.h"
#include "dispatch.h"
#include "error_text.h"
#include "handler_steps.h"
#include "lumo_fp.h"
#include "output.h"
#include "receipt.h"
#include "receipt_state.h"
#include "run_state.h"

namespace {

// A ClientID of up to 18 characters becomes the client reference; one of 19 or more is passed
// over, and the CompanyID path is tried instead.
constexpr size_t kClientIdMax = 18;        // longer ClientID texts are ignored
// Compared with the summed lengths of CompanyID and the four Company attributes, not counting the
// four tabs added between them, so a total of 507 passes and 508 is refused.
constexpr size_t kCompanyInfoLimit = 508;  // customer fields together
constexpr size_t kInvoiceFieldLength = 39;
constexpr size_t kDocumentLineLength = 32;
constexpr size_t kDocumentVatLength = 20;
constexpr size_t kDocumentReceiptLength = 23;
constexpr size_t kDocumentDateLength = 16;
// These two flags are ORed into one value for the receipt opening: a deferred refund sends 4 | 2 =
// 6.
constexpr int kFlagRefund = 4;
constexpr int kFlagDeferred = 2;
constexpr unsigned kWaitMs = 15000;
constexpr unsigned kDeferredWaitBaseMs = 10000;
constexpr unsigned kDeferredWaitPerItemMs = 1000;
// The computed wait is clamped to this before it is narrowed to unsigned for WaitReady.
constexpr long long kMaxWaitMs = 0x7FFFFFFF;
// Bit 0 of the receipt info's stateFlags is read as "receipt still open".
constexpr uint32_t kStateFlagOpen = 1u << 0;

// "#" and the ClientID, or the buyer programmed as a customer.
struct ClientReference {
  std::string text;
  bool present = false;
};

// The buyer's fields, tab-separated, found or programmed as a customer; the
// programming takes its counter slot before the opening's.
int ProgramCustomer(TiXmlElement* root, const char* companyId, ClientReference& client) {
  // The CompanyID comes first; an absent attribute counts as length 0 and still leaves an empty
  // field between its tabs.
  const char* parts[] = {companyId, root->Attribute("CompanyName"), root->Attribute("CompanyHQ"),
                         root->Attribute("CompanyAddress"), root->Attribute("CompanyCity")};
  size_t total = 0;
  for (const char* p : parts) total += p ? strlen(p) : 0;
  // Checked before anything is sent, so an overlong customer takes no programming step.
  if (total >= kCompanyInfoLimit) {
    SetErrorText("Company info too long.");
    return EXIT_CONTENT;
  }
  std::string buffer;
  for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
    if (i) buffer += '\t';
    if (parts[i]) buffer += parts[i];
  }
  // A failed programming ends the opening with its status, and no client reference is set.
  if (int status = ProgramInvoiceClient(buffer)) return status;
  if (!buffer.empty()) {
    client.text = "#" + buffer;
    client.present = true;
  }
  return EXIT_OK;
}

// ClientID wins over CompanyID; with neither usable, the reference stays absent and the result is
// still EXIT_OK.
int TakeClientReference(const ReceiptRun& run, ClientReference& client) {
  const char* clientId = run.root->Attribute("ClientID");
  if (clientId != nullptr && strlen(clientId) <= kClientIdMax) {
    client.text = std::string("#") + clientId;
    client.present = true;
    return EXIT_OK;
  }
  const char* companyId = run.root->Attribute("CompanyID");
  // Without the country's customer programming, a CompanyID adds no client reference.
  if (companyId != nullptr && run.country->programsCustomer)
    return ProgramCustomer(run.root, companyId, client);
  return EXIT_OK;
}

int OpenInvoiceForCompany(TiXmlElement* root, const char* companyId) {
  std::string name = Converted(root, "CompanyName", kInvoiceFieldLength);
  std::string person = Converted(root, "CompanyPerson", kInvoiceFieldLength);
  std::string vat = Converted(root, "CompanyVAT", kInvoiceFieldLength);
  std::string address = Converted(root, "CompanyAddress", kInvoiceFieldLength);
  std::string id = Converted(companyId);
  // The lambda captures the converted strings by reference, and they outlive the call because
  // RunGuarded runs it before returning.
  return RunGuarded([&] {
    return g_fiscalPrinter.OpenInvoice(g_operatorId, g_operatorPwd.c_str(), name.c_str(),
                                       person.c_str(), id.c_str(), vat.c_str(), address.c_str());
  });
}

int OpenDocumentOfType(const ReceiptRun& run) {
  TiXmlElement* root = run.root;
  // Without a numeric type the document is type 1; otherwise only the low byte is kept, so 257
  // also opens type 1.
  int documentType = 1;
  const AttrValue typeNumber = ReadAttributeText(run.type, AttrKind::kDecimalInteger);
  if (typeNumber.present()) documentType = static_cast<int>(typeNumber.integer & 0xFF);
  // CompanyLine2 and CompanyLine3 fall back to CompanyAddress and CompanyCity when absent.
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
  return RunGuarded([&] {
    return g_fiscalPrinter.OpenFiscalDocument(g_operatorId, g_operatorPwd.c_str(), documentType,
                                              g_deferredPrint != 0, name.c_str(), l2.c_str(),
                                              l3.c_str(), vat.c_str(), applied.c_str(),
                                              date.c_str());
  });
}

int OpenReceiptForClient(const ReceiptRun& run, const ClientReference& client) {
  // Refund and deferred print are the only flags set here; neither gives 0.
  const int flags = (run.refund ? kFlagRefund : 0) | (g_deferredPrint != 0 ? kFlagDeferred : 0);
  return RunGuarded([&] {
    // Only the low byte of each setting is tested, so a value of 0x100 counts as off.
    return g_fiscalPrinter.OpenFiscalReceipt(
        g_operatorId, g_operatorPwd.c_str(), (g_detailedReceipt & 0xFF) != 0,
        (g_printVat & 0xFF) != 0, flags, client.present ? client.text.c_str() : nullptr,
        run.refund ? run.refundReceipt : nullptr);
  });
}

// One guarded step whichever way the country opens it.
int OpenByCountry(const ReceiptRun& run, const ClientReference& client) {
  // An invoice opening without a CompanyID falls through to the ordinary receipt opening.
  const DocumentOpening opening = run.country->opening;
  const char* companyId = run.root->Attribute("CompanyID");
  if (opening == DocumentOpening::kInvoiceByCompany && companyId != nullptr)
    return OpenInvoiceForCompany(run.root, companyId);
  if (opening == DocumentOpening::kFiscalDocument) return OpenDocumentOfType(run);
  return OpenReceiptForClient(run, client);
}

void LogDocumentBegin(const ReceiptRun& run, const ClientReference& client) {
  // The refunded receipt's number is read leniently and logged with no decimals.
  const double refundNumber =
      run.refund ? ReadAttributeText(run.refundReceipt, AttrKind::kDecimalLax).number : 0;
  // One of four log forms, chosen by refund and client reference: REFUND with or without a client,
  // INVOICE for a client, else SALES.
  if (run.refund && client.present)
    WriteOpLog("BeginFiscalReceipt\t%s, Client %s, Rcpt %.0lf", "REFUND", client.text.c_str(),
               refundNumber);
  else if (run.refund)
    WriteOpLog("BeginFiscalReceipt\t%s,%s Rcpt %.0lf", "REFUND", "", refundNumber);
  else if (client.present)
    WriteOpLog("BeginFiscalReceipt\t%s, Client %s", "INVOICE", client.text.c_str());
  else
    WriteOpLog("BeginFiscalReceipt\t%s", "SALES");
}

// The close as a guarded step. When its answer was lost, the receipt state
// tells whether it was done: reporting an error for a printed receipt would
// have it sent, and printed, again.
int CloseReceiptStep() {
  // A step skipped by the resume point counts as done, and the driver is not called.
  if (!GuardedStep()) return EXIT_OK;
  const int result = g_fiscalPrinter.CloseFiscalReceipt();
  if (result == 0) return EXIT_OK;
  if (MayHaveExecuted(result)) {
    CurrentReceiptInfo info;
    // Zeroed so that a field the read leaves unfilled holds 0.
    memset(&info, 0, sizeof info);
    // Only a successful read with the open bit cleared counts as closed; a failed read reports the
    // original close error.
    const bool closed = g_fiscalPrinter.ReadCurrentReceiptInfo(&info) == 0 &&
                        (info.stateFlags & kStateFlagOpen) == 0;
    if (closed) return EXIT_OK;
  }
  return ReportDeviceError(result);
}

// A deferred print is still printing after the close, for longer the more
// items it has.
int WaitForPrinter(const ReceiptRun& run) {
  // Non-deferred prints wait 15000 ms; deferred ones wait 10000 ms plus 1000 ms per item, so 25
  // items give 35000 ms.
  long long waitMs = kWaitMs;
  if (g_deferredPrint != 0)
    waitMs = static_cast<long long>(run.itemCount) * kDeferredWaitPerItemMs + kDeferredWaitBaseMs;
  const unsigned timeout = static_cast<unsigned>(std::min<long long>(waitMs, kMaxWaitMs));
  return RunGuarded([timeout] { return g_fiscalPrinter.WaitReady(timeout); },
                    ErrorSource::kReadyPing);
}

}  // namespace

// The client reference comes first because programming a customer takes its counter slot ahead of
// the opening's; the begin log is written only after the opening succeeded.
int OpenDocument(const ReceiptRun& run) {
  ClientReference client;
  if (int status = TakeClientReference(run, client)) return status;
  TakeOperator(run.root);
  if (int status = OpenByCountry(run, client)) return status;
  LogDocumentBegin(run, client);
  return EXIT_OK;
}

int CloseDocument(const ReceiptRun& run, bool& closeSkipped) {
  // Read before CloseReceiptStep advances the counter: a counter still below the resume point
  // means the close itself is being skipped.
  closeSkipped = g_opCounter < g_resumePoint;
  if (int status = CloseReceiptStep()) return status;
  // Logged only after the close succeeded or was found already done.
  WriteOpLog("EndFiscalReceipt");
  // The printer wait runs even when the close was skipped.
  return WaitForPrinter(run);
}

int ReportChangeAndNumber(const ReceiptRun& run, bool closeSkipped) {
  // Uncounted: read on every run, after whatever the resume point skipped.
  CurrentReceiptInfo info;
  memset(&info, 0, sizeof info);
  const int stateResult = g_fiscalPrinter.ReadCurrentReceiptInfo(&info);
  // A resume point past the close would otherwise end in success with the
  // receipt still open (an answer that does not parse still says open).
  if (closeSkipped && (info.stateFlags & kStateFlagOpen) != 0) {
    SetErrorText("Receipt still open: the resume point lies past its closing.");
    return EXIT_DEVICE_ERROR;
  }
  // Change is output only from a successful read; a failed read gives no Change entry.
  if (stateResult == 0) AddMoneyOutput("Change", info.changeAmount);
  char entry[64];
  unsigned first = 0, second = 0;
  // Failing to read the numbers is not an error: the command succeeds without a ReceiptNumber
  // entry.
  if (g_fiscalPrinter.ReadReceiptNumbers(&first, &second) != 0) return EXIT_OK;
  // A refund reports the second number and a sale the first, zero-padded to six digits, so 42 is
  // written as "000042".
  snprintf(entry, sizeof entry, "ReceiptNumber=\"%06u\"", run.refund ? second : first);
  AddOutput(entry);
  return EXIT_OK;
}
