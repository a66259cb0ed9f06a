// The command dispatcher, the resume counter and the country tests.
#include "dispatch.h"

#include <tinyxml.h>

#include <climits>
#include <cstring>

#include "attributes.h"
#include "codepage.h"
#include "error_text.h"
#include "handlers.h"
#include "output.h"
#include "run_state.h"
#include "texts.h"

namespace {

constexpr size_t kCommandWordSize = 64;  // longer command words match nothing
const char kBeyondLastStep[] = "Resume point %s lies beyond the last step of the command.";

// One row per command word. countsNoSteps: the command takes no counter
// slots, so any resume point lies beyond its last step, and running it would
// redo the whole download or synchronisation.
struct CommandRow {
  const char* word;
  int (*run)(const CommandCall& call);
  bool countsNoSteps;
};

// Matched in this order.
const CommandRow kCommands[] = {
    {"receipt", HandleReceipt, false},
    {"refund", HandleReceipt, false},
    {"cashin", HandleCash, false},
    {"cashout", HandleCash, false},
    {"nonfiscal", HandleNonFiscal, false},
    {"report", HandleReport, false},
    {"directio", HandleDirectIO, false},
    {"linedisplay", HandleLineDisplay, false},
    {"readej", HandleReadEJ, true},
    {"printduplicate", HandlePrintDuplicate, false},
    {"syncitems", HandleSync, true},
    {"syncclients", HandleSync, true},
    {"invoicerange", HandleInvoiceRange, false},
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

  if (g_resumePoint > 0 && row->countsNoSteps) {
    SetErrorTextFormat(kBeyondLastStep, std::to_string(g_resumePoint));
    return EXIT_CONTENT;
  }

  int status = row->run(CommandCall{root, row->word, type});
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
