// The executor's copies of the printer's item and customer databases.
#pragma once

#include <cstddef>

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
