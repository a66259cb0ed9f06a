// The executor's copies of the printer's item and customer databases.
#pragma once

#include <string>
#include <vector>

constexpr size_t kItemMirrorSlots = 30000;
constexpr size_t kItemCodeSize = 13;

// Slot n-1 mirrors line n of the item database file; a zero price is a free slot.
struct ItemSlot {
  std::string itemName;
  double itemPrice = 0;
  char itemVatGroup = 0;
  char itemCode[kItemCodeSize] = {};
};

extern std::vector<ItemSlot> g_itemMirror;

void AllocateItemMirror();  // all slots, zero-filled
void FreeItemMirror();
