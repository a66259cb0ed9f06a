// Steps that several command handlers share: the start of a document with
// the Continue rule, the free-text line, and the run's operator.
#pragma once

#include <string>

class TiXmlElement;

// Where a handler stands after its prologue.
enum class Prologue {
  kOpen,        // an open receipt was cancelled (or skipped on resume): open the document
  kAlreadyOpen, // Continue 1: the document of the interrupted run is still open
  kCancelOnly,  // Continue 2: the command has nothing more to do
};

// CancelOpenReceipt (0) as a guarded step: 0, or 39 after the device error report.
int CancelOpenReceiptStep();

// Unless Continue is 1: beforeCancel (when given, uncounted), then the
// guarded cancel. Returns 0 with next set, or the cancel's status.
int RunPrologue(Prologue& next, void (*beforeCancel)() = nullptr);

// One left-aligned free-text line as a guarded step.
int PrintTextLine(const std::string& text);

// The root's Operator, when a decimal number 1..255, replaces g_operatorId.
void TakeOperator(const TiXmlElement* root);
