// Command handlers called by the dispatcher. Each returns an
// ExecutorExitStatus; the failing one has already given its error text.
#pragma once

#include <string>

class TiXmlElement;

// cashin (direction 1) and cashout (direction 0).
int HandleCash(TiXmlElement* root, int direction);
int HandleNonFiscal(TiXmlElement* root);
// AdditionalLine children of the root, each a guarded free-text line;
// 0, or 39 after a failed line. Also printed by the receipt handler.
int PrintAdditionalLines(TiXmlElement* root);

// type: the root's Type attribute, nullptr when absent.
int HandleReport(TiXmlElement* root, const char* type);

// "receipt" and "refund"; type: the root's Type attribute, nullptr when absent.
int HandleReceipt(TiXmlElement* root, const char* type);
// Index 0..4 of the first of the printer's payment names equal to the
// (converted) name; -1 when none is, or the names cannot be read. The names
// are read from the printer when first needed and kept for the run.
int PaymentTypeByName(const std::string& name);
// The number of child elements of element with that name.
int CountChildElements(TiXmlElement* element, const char* name);

// directio: the DirectIO children of the root, each a raw printer command or
// a service request.
int HandleDirectIO(TiXmlElement* root);

// printduplicate; type: the root's Type attribute, nullptr when absent.
int HandlePrintDuplicate(TiXmlElement* root, const char* type);
int HandleLineDisplay(TiXmlElement* root);
int HandleInvoiceRange(TiXmlElement* root);

// "syncitems" and "syncclients"; type: the root's Type attribute, nullptr when absent.
int HandleSync(TiXmlElement* root, const char* word, const char* type);

// ---- electronic journal download ----
// "readej"; type: the root's Type attribute, nullptr when absent.
int HandleReadEJ(TiXmlElement* root, const char* type);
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
