// Command handlers called by the dispatcher. Each returns an
// ExecutorExitStatus; the failing one has already given its error text.
#pragma once

#include <string>

class TiXmlElement;

// What the dispatcher hands every handler.
struct CommandCall {
  TiXmlElement* root;  // the command file's root element
  const char* word;    // the command word of the row, lower case
  const char* type;    // the root's Type attribute, nullptr when absent
};

// "cashin" and "cashout": the word gives the direction.
int HandleCash(const CommandCall& call);
int HandleNonFiscal(const CommandCall& call);
// AdditionalLine children of the root, each a guarded free-text line;
// 0, or 39 after a failed line. Also printed by the receipt handler.
int PrintAdditionalLines(TiXmlElement* root);

int HandleReport(const CommandCall& call);

// "receipt" and "refund": the same handler; RefundReceipt, not the word,
// makes a refund.
int HandleReceipt(const CommandCall& call);
// Index 0..4 of the first of the printer's payment names equal to the
// (converted) name; -1 when none is, or the names cannot be read. The names
// are read from the printer when first needed and kept for the run.
int PaymentTypeByName(const std::string& name);
// The number of child elements of element with that name.
int CountChildElements(TiXmlElement* element, const char* name);

// directio: the DirectIO children of the root, each a raw printer command or
// a service request.
int HandleDirectIO(const CommandCall& call);

int HandlePrintDuplicate(const CommandCall& call);
int HandleLineDisplay(const CommandCall& call);
int HandleInvoiceRange(const CommandCall& call);

// "syncitems" and "syncclients": the word gives the database.
int HandleSync(const CommandCall& call);

// ---- electronic journal download ----
// "readej".
int HandleReadEJ(const CommandCall& call);
// Sends the journal request with command '|' and copies the answer stream,
// line by line, into the export file at path (expanded when opened, taken
// whole). result: the code of the '|' command (257 before it is sent).
// silent: no progress display. 0, 38 (file, "Timeout", "I/O Error",
// "User break") or 39 (printer or link error).
int DownloadJournal(int* result, const std::string& request, const std::string& path,
                    bool silent);
// The stream ends with "Timeout" after this long without a byte: the
// printer's 300000 clock ticks at 100 a second.
constexpr unsigned kJournalSilenceMs = 3000000;
