// Steps that several command handlers share.
#include "handler_steps.h"

#include "attributes.h"
#include "dispatch.h"
#include "lumo_fp.h"
#include "run_state.h"

int CancelOpenReceiptStep() {
  // Whichever of its commands answered, the rerun's cancel starts again
  // from the receipt state the printer then reports.
  return RunGuarded([] { return g_fiscalPrinter.CancelOpenReceipt(0); }, ErrorSource::kDecidedByRead);
}

int RunPrologue(Prologue& next, void (*beforeCancel)()) {
  if (g_continueMode == kContinueOpenDocument) {
    next = Prologue::kAlreadyOpen;
    return EXIT_OK;
  }
  next = Prologue::kOpen;
  if (beforeCancel) beforeCancel();
  if (int status = CancelOpenReceiptStep()) return status;
  next = g_continueMode == kContinueCancelOnly ? Prologue::kCancelOnly : Prologue::kOpen;
  return EXIT_OK;
}

int PrintTextLine(const std::string& text) {
  return RunGuarded([&text] { return g_fiscalPrinter.PrintFreeText(text.c_str(), 0); });
}

void TakeOperator(const TiXmlElement* root) {
  AttrValue op = ReadAttribute(root, "Operator", AttrKind::kOperator);
  if (op.present()) g_operatorId = static_cast<unsigned char>(op.integer);
}
