// Synchronisation of the printer's item and customer databases with the
// database files: reading records into a file, programming them from one.
#pragma once

#include <cstdint>
#include <string>

#include "fp_result.h"
#include "item_records.h"

class TiXmlElement;

// SyncCode: the database plus the mode in the two low bits.
enum SyncCode : int {
  SYNC_ITEMS = 260,
  SYNC_CLIENTS = 264,
};
enum SyncMode : int {
  SYNC_REFRESH_ONE = 0,      // parameter "#n": record n into line n of the database file
  SYNC_READ = 1,             // records 1..count into the whole file
  SYNC_PROGRAM = 2,          // lines of a file into the records their field 0 names
  SYNC_PROGRAM_BY_LINE = 3,  // line n of the database file into record n
};
constexpr int kSyncModeMask = 3;

// code: SYNC_ITEMS or SYNC_CLIENTS plus a SyncMode. parameter: empty, "+"
// and a file name (modes 1 and 2), or "#" and a record number (mode 0).
// Returns 0, 35, 38 or 39, its message given.
int SyncDatabase(int code, const std::string& parameter);

// Whether a record read holds the item of this name and VAT group (a number
// 0..9 or the character), as ProgramItem would program them.
bool IsItem(const ItemRecord& item, const char* name, uint8_t vatGroup);
// The customer identifier a record read holds, without the printer's blanks.
std::string ClientIdentifier(const ClientRecord& client);
// Whether a record read holds this identifier, as ProgramClient would program it.
bool IsClient(const ClientRecord& client, const char* identifier);

// ProgramItem and ProgramClient of the synchronisation and of a sale. When
// the answer was lost on the way, the record is read back: holding what was
// sent, it was programmed (FP_OK); else the link error stands.
FpResult ProgramItemChecked(unsigned record, const char* name, uint8_t vatGroup, double price,
                            unsigned department, const char* unitCode, uint8_t flagDigit);
FpResult ProgramClientChecked(unsigned record, const char* identifier, const char* name,
                              const char* headOffice, const char* address, const char* city);
