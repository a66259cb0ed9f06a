// The executor's copy of the printer's item database, its identifier check
// before a receipt, and the programming of items during a sale. The file
// side is not built yet: the operations below do nothing and pass.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kItemMirrorSlots = 30000;
constexpr size_t kItemNameSize = 33;  // 20-character name and 12-character continuation
constexpr size_t kItemCodeSize = 13;

// Slot n-1 mirrors line n of the item database file; a zero price is a free slot.
// Plain data, so that the zero-filled mirror costs no page until a slot is used.
struct ItemSlot {
  char itemName[kItemNameSize];
  double itemPrice;
  char itemVatGroup;
  char itemCode[kItemCodeSize];
};

extern ItemSlot* g_itemMirror;  // kItemMirrorSlots slots while the run lasts

void AllocateItemMirror();  // all slots, zero-filled
void FreeItemMirror();

// Reloads the mirror from the item database file; returns the file offset
// at which line (from 1) starts, or -1 (no file, no such line; -1 asks for
// no offset). Never fails the run.
long LoadItemMirror(int line);

// The item database identifier check before anything of a receipt prints:
// 0, or 39 after the device error report.
int CheckItemDatabaseId();

// Country BA: the item sold by its text, found or programmed as a record
// before its sale. number: the item's Code on entry (0 without one), the
// record to sell by on return. unit: the unit name, empty for none.
int ProgramSaleItem(const std::string& text, const std::string& unit, long long& number,
                    char vatGroup, double price, int nameLength, unsigned department);

// Country BA: the price of a sale by number written into the item's line of
// the file; failures are ignored.
void UpdateItemPrice(long long number, double price);
