// The command dispatcher, the resume counter and the country tests.
#include "dispatch.h"

#include <tinyxml.h>

#include <climits>
#include <cstring>

#include "attributes.h"
#include "codepage.h"
#include "handlers.h"
#include "output.h"
#include "run_state.h"
#include "util.h"

namespace {

constexpr size_t kCommandWordSize = 64;  // longer command words match nothing
const char kBeyondLastStep[] = "Resume point %s lies beyond the last step of the command.";

int RunReceipt(TiXmlElement* root, const char*, const char* type) {
  return HandleReceipt(root, type);
}
int RunCashIn(TiXmlElement* root, const char*, const char*) { return HandleCash(root, 1); }
int RunCashOut(TiXmlElement* root, const char*, const char*) { return HandleCash(root, 0); }
int RunNonFiscal(TiXmlElement* root, const char*, const char*) { return HandleNonFiscal(root); }
int RunReport(TiXmlElement* root, const char*, const char* type) {
  return HandleReport(root, type);
}
int RunDirectIO(TiXmlElement* root, const char*, const char*) { return HandleDirectIO(root); }
int RunPrintDuplicate(TiXmlElement* root, const char*, const char* type) {
  return HandlePrintDuplicate(root, type);
}
int RunLineDisplay(TiXmlElement* root, const char*, const char*) { return HandleLineDisplay(root); }
int RunInvoiceRange(TiXmlElement* root, const char*, const char*) {
  return HandleInvoiceRange(root);
}
int RunReadEJ(TiXmlElement* root, const char*, const char* type) {
  return HandleReadEJ(root, type);
}

struct CommandRow {
  const char* word;
  int (*run)(TiXmlElement* root, const char* word, const char* type);
};

// Matched in this order.
const CommandRow kCommands[] = {
    {"receipt", RunReceipt},         {"refund", RunReceipt},
    {"cashin", RunCashIn},           {"cashout", RunCashOut},
    {"nonfiscal", RunNonFiscal},     {"report", RunReport},
    {"directio", RunDirectIO},       {"linedisplay", RunLineDisplay},
    {"readej", RunReadEJ},           {"printduplicate", RunPrintDuplicate},
    {"syncitems", HandleSync},       {"syncclients", HandleSync},
    {"invoicerange", RunInvoiceRange},
};

// Base 10, leading digits only; kept within int.
int ContinueMode(const char* text) {
  long long value = ReadAttributeText(text, AttrKind::kDecimalInteger).integer;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

bool IsCountryBA() { return g_country == "BA"; }
bool IsCountryRO() { return g_country == "RO"; }
bool IsCountryBG() { return g_country == "BG"; }
bool IsCountryPA() { return g_country == "PA"; }

bool GuardedStep() {
  int k = g_opCounter++;
  return k >= g_resumePoint;
}

void CountedStep() { ++g_opCounter; }

int DispatchCommand(const std::string& command, TiXmlElement* root) {
  const char* type = root ? root->Attribute("Type") : nullptr;
  const char* cont = root ? root->Attribute("Continue") : nullptr;

  g_opCounter = 0;
  if (cont != nullptr) g_continueMode = ContinueMode(cont);

  char word[kCommandWordSize] = "";
  bool fits = command.size() < kCommandWordSize;
  if (fits) {
    for (size_t i = 0; i < command.size(); ++i) {
      char c = command[i];
      word[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    word[command.size()] = '\0';
  }

  const CommandRow* row = nullptr;
  // An embedded NUL cannot be a command word.
  if (fits && strlen(word) == command.size()) {
    for (const CommandRow& r : kCommands) {
      if (strcmp(word, r.word) == 0) {
        row = &r;
        break;
      }
    }
  }
  if (row == nullptr) {
    SetErrorTextFormat("Unknown command \"%s\".", command);
    return EXIT_COMMAND;
  }

  // These count no steps: any resume point lies beyond their last one, and
  // running them would redo the whole download or synchronisation.
  if (g_resumePoint > 0 && (row->run == RunReadEJ || row->run == HandleSync)) {
    SetErrorTextFormat(kBeyondLastStep, std::to_string(g_resumePoint));
    return EXIT_CONTENT;
  }

  int status = row->run(root, row->word, type);
  if (status != EXIT_OK) return status;

  // A -c beyond the command's steps (up to the point after its last, where
  // a last step done with paper out resumes) did nothing of this file: what
  // the run read back belongs to an earlier document.
  if (g_resumePoint > g_opCounter) {
    FreeOutputs();
    SetErrorTextFormat(kBeyondLastStep, std::to_string(g_resumePoint));
    return EXIT_CONTENT;
  }

  const char* description = root ? root->Attribute("Description") : nullptr;
  std::string success = description ? ToPrinterCodePage(description) : command;
  CopyBounded(g_errorText, success, kErrorTextSize);
  return EXIT_OK;
}
