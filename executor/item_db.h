// The executor's copy of the printer's item database, the identifier of the
// database it mirrors (SyncItemID) and its check before a receipt, the field
// splitter of the database files, and the programming of items during a sale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "device_keys.h"

constexpr size_t kItemMirrorSlots = 30000;
constexpr size_t kItemNameSize = 33;  // 20-character name and 12-character continuation
constexpr size_t kItemCodeSize = 13;
// Fields a database line is split into; the last keeps the rest of the line.
constexpr int kMaxLineFields = 20;

// Slot n-1 mirrors line n of the item database file; a zero price is a free slot.
// Plain data, so that the zero-filled mirror costs no page until a slot is used.
struct ItemSlot {
  char itemName[kItemNameSize];
  double itemPrice;
  char itemVatGroup;
  char itemCode[kItemCodeSize];
};

// The mirror for the run: read from the item database file when first
// needed, and again at the first need after the run changed that file.
// Every slot is free without a file; nullptr only when the slots cannot be
// held. Never fails the run.
ItemSlot* ItemMirror();
// The mirror holds the item file as it now stands: false when its last
// load could not read a file that is there (its records would look free),
// or the slots cannot be held.
bool ItemMirrorLoaded();
// The run changed the item database file: the next ItemMirror reads it again.
void ItemMirrorChanged();
// The slots given back, for the next run to read the file again as new.
void FreeItemMirror();

// The SyncItemDB setting as the last load read it (not expanded); empty when not set.
extern std::string g_itemDbSetting;

// The identifiers of the last ReadSyncItemId, each as a run starts with it.
struct ItemDatabaseIds {
  int configured = -1;   // SyncItemID; -1: not set, not wholly a number, or the printer's not read
  uint16_t device = 0;   // the printer's item database identifier
  int deviceItems = -1;  // the printer's item count; -1: not read
  int deviceClients = -1;  // the printer's customer count; -1: not read
};
extern ItemDatabaseIds g_itemDatabaseIds;
inline int& configuredItemDbId = g_itemDatabaseIds.configured;
inline uint16_t& deviceItemDbId = g_itemDatabaseIds.device;
inline int& deviceItemCount = g_itemDatabaseIds.deviceItems;
inline int& deviceClientCount = g_itemDatabaseIds.deviceClients;

// Puts back what the item copy and SyncItemID keep, as a new process has it.
void ResetItemDatabaseState();

// Splits line in place at its TABs into at most maxFields fields; an LF ends
// the line. Returns the count (at least 1); fields beyond it are untouched.
int SplitFields(char* line, char** fields, int maxFields);

// Customer records the printer can number.
constexpr int kMaxClientRecords = 9999;

// The next whole line of file into line, without its LF and without a CR
// right before that LF (a file edited on Windows); false at the end of the
// file. *hadLineFeed, *hadCarriageReturn (may be null): how the line ended.
bool ReadWholeLine(FILE* file, std::string& line, bool* hadLineFeed = nullptr,
                   bool* hadCarriageReturn = nullptr);

// The count key of a database (SyncItemCount, SyncClientCount) as read;
// more customers than the printer can number count as kMaxClientRecords.
int DatabaseCount(const IntKey& countKey);

// A database field read as a decimal number (leading blanks, sign, digits,
// point, exponent); 0 when it does not start with one.
double FieldNumber(const char* text);

// Reads the mirror from the item database file now; returns the file
// offset at which line (from 1) starts, or -1 (no file, no such line; -1
// asks for no offset). Never fails the run.
long LoadItemMirror(int line);

// Reads SyncItemID and, when it is set, the printer's database information
// (not counted for resuming). 1 when the key is set and the printer answered.
int ReadSyncItemId();
// Stores value as SyncItemID of the device section: 0, or 35 (message given).
int StoreSyncItemId(uint16_t value);
// After an item was programmed: SyncItemID, when its text is a number (the
// printer's identifiers read or not: the printer counts the item anyway),
// goes up by one modulo 65536, kept in memory until StoreCountedItems.
void CountProgrammedItem();
// Stores the SyncItemID the counted items gave, once; 0 when none is
// pending, or the store's 35.
int StoreCountedItems();
// Forgets the pending SyncItemID: the database file does not hold the items,
// and a receipt must be refused until it does.
void DropCountedItems();

// The item database identifier check before anything of a receipt prints:
// 0, or 39 after the device error report.
int CheckItemDatabaseId();

// Country BA, before a receipt that may program an item: 0, or 35 ("File
// I/O error: <file>") when the refresh after a programming could not load
// or write the item file (a missing one it makes).
int CheckSaleItemFile();

// Country BA: the item sold by its text, found or programmed as a record
// before its sale. number: the item's Code on entry (0 without one), the
// record to sell by on return. unit: the unit name, empty for none.
int ProgramSaleItem(const std::string& text, const std::string& unit, long long& number,
                    char vatGroup, double price, int nameLength, unsigned department);

// Country BA: the price of a sale by number written into the item's line of
// the file; failures are ignored.
void UpdateItemPrice(long long number, double price);
